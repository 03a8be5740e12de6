# Sourced, from the top of the tree, by every script that configures a build
# folder (test, demo, demo-push, demo-live, soak, gsoap-build): the one rule
# for the native builds' compiler and the settings each folder gets. A
# folder keeps the compiler it was first configured with, so the scripts
# must agree: which one a newcomer runs first must not decide.
#
# clang, when installed, for every native build: it compiles this tree in
# about half GCC's time (the generated SOAP bindings in a third), and the
# sanitizer build's objects carry libFuzzer's coverage too, so that one build
# runs the tests under ASan and UBSan and the harnesses. GCC otherwise.
# QX_CLANG and QX_CLANGXX name other clang binaries. The armhf flavour takes
# its compilers from its toolchain file (cmake/armhf.cmake).

# Jobs of a build (QX_JOBS, default: the number of cores).
qx_jobs=${QX_JOBS:-$(nproc)}

# A compiler cache hit needs the same relative paths: from the folder above
# the checkout, a build in another checkout (another folder) hits as well.
if [ -z "${CCACHE_BASEDIR:-}" ]; then
  CCACHE_BASEDIR=$(dirname "$PWD")
  [ "$CCACHE_BASEDIR" != / ] || CCACHE_BASEDIR=$PWD
  export CCACHE_BASEDIR
fi

# Fills qx_compilers with CC=... CXX=... for env; fails, leaving it empty
# (CMake's default compiler), when clang is not installed. Looked up when
# asked, after scripts/setup may have installed it.
qx_compilers=()
qx_native_compilers() {
  local cc cxx
  qx_compilers=()
  cc=${QX_CLANG:-$(command -v clang-14 || command -v clang || true)}
  cxx=${QX_CLANGXX:-$(command -v clang++-14 || command -v clang++ || true)}
  [ -n "$cc" ] && [ -n "$cxx" ] || return 1
  qx_compilers=(CC="$cc" CXX="$cxx")
}

# Configures a build folder of the tree (run from the tree's top): native
# folders with qx_native_compilers' choice, a folder given a toolchain file
# with that file's. Line tables are enough for every test and report, and far
# cheaper to compile and link than full debug information. ONVIF_WSDL_DIR in
# the environment names the ONVIF WSDL set when it is not in
# ../shared/onvif-wsdl (a folder keeps it once configured).
qx_configure() {  # FOLDER [CMAKE ARGUMENTS...]
  local dir=$1 arg wsdl=()
  shift
  qx_native_compilers || true
  for arg in "$@"; do
    case "$arg" in -DCMAKE_TOOLCHAIN_FILE=*) qx_compilers=() ;; esac
  done
  [ -z "${ONVIF_WSDL_DIR:-}" ] || wsdl=(-DONVIF_WSDL_DIR="$ONVIF_WSDL_DIR")
  env "${qx_compilers[@]}" cmake -S . -B "$dir" -G Ninja -DQX_DEBUG_INFO=lines "${wsdl[@]}" "$@"
}
