# Sourced by the host-program tests that start peers: a work folder, the
# peers' process ids (add each to pids) ended and the folder removed on
# exit, and a wait with a deadline only a fault reaches.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
wait_for() {  # COMMAND...: up to 60 s
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  echo "timed out: $*" >&2
  return 1
}
# The host program's plug-in list (both camera plug-ins of $build), its root
# folder in the work folder, and in ns the private mount namespace its
# message directory goes into when this may make one.
host_setup() {
  printf '%s*%s*' "$build/lib/libqxravlon.so" "$build/lib/libonvifravlon.so" > module.txt
  export QX_ROOTDIR=$work/root
  mkdir -p "$QX_ROOTDIR"/{dvrfile,tmp,tmpfile,mnt,etc}
  ns=()
  if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
    ns=(unshare -m --propagation private)
  fi
}
