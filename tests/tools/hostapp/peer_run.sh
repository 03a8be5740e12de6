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
# An ONVIF camera at 127.0.0.2 that streams: GStreamer's RTSP server and the
# fake camera behind it (WS-Security, user admin, password
# QX_CAMERA_PASSWORD); its port in cam_port. FIELDS and VARS: more entries of
# the camera's config and of its fixtures' variables, as JSON members.
start_onvif_camera() {  # [FIELDS [VARS]]
  local fields=${1:+, $1} vars=${2:+, $2} rtsp_port base
  /usr/bin/python3 "$top/tests/peers/gst_rtsp_peer.py" "$work/rtsp.port" none 127.0.0.2 >"$work/rtsp.log" 2>&1 &
  pids+=($!)
  wait_for test -s "$work/rtsp.port"
  rtsp_port=$(cat "$work/rtsp.port")
  cam_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.2", 0)); print(s.getsockname()[1])')
  base="http://127.0.0.2:$cam_port"
  /usr/bin/python3 - "$work/camera.json" <<PY
import json, os, sys
base = "$base"
config = {"host": "127.0.0.2", "port": $cam_port, "port_file": "$work/camera.port",
          "log": "$work/camera.log", "fixtures": "$top/tests/peers/onvif_camera/fixtures",
          "auth": "wsse", "user": "admin", "password": os.environ["QX_CAMERA_PASSWORD"]$fields,
          "vars": {"TZ": "UTC0", "MAKER": "FakeCam", "BASE": base,
                   "DEVICE_XADDR": base + "/onvif/device_service", "MEDIA_XADDR": base + "/onvif/Media",
                   "EVENTS_XADDR": base + "/onvif/Events", "IMAGING_XADDR": base + "/onvif/Imaging",
                   "PTZ_XADDR": base + "/onvif/PTZ", "ANALYTICS_XADDR": base + "/onvif/Analytics",
                   "RTSP_URI": "rtsp://127.0.0.2:$rtsp_port/h264"$vars}}
json.dump(config, open(sys.argv[1], "w"))
PY
  /usr/bin/python3 "$top/tests/peers/onvif_camera/fake_camera.py" "$work/camera.json" >"$work/camera.out" 2>&1 &
  pids+=($!)
  wait_for test -s "$work/camera.port"
}
