#!/usr/bin/env bash
# Morrowick developer entry point.
#   ./dev.sh run    install what is missing, build, start the app (under Xvfb without a display)
#   ./dev.sh test   install what is missing, build, run every test suite
#   ./dev.sh build  build only
# MORROWICK_JOBS caps the parallel compile and test jobs (default: every core).
# BUILD_TYPE picks the CMake build type (default Release: optimised, no debug info, which
# compiles markedly faster); BUILD_TYPE=RelWithDebInfo or Debug for a debugger.
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${MORROWICK_BUILD_DIR:-build}
PACKAGES=(
  g++ cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-svg-dev qt6-qpa-plugins libgl-dev
  qcoro-qt6-dev nlohmann-json3-dev libzip-dev qtkeychain-qt6-dev libsqlite3-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-noto-cjk fonts-noto-color-emoji qt6-translations-l10n
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/morrowick-ccache}
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  # Paths are hashed relative to the checkout, so every clone on this machine shares the cache.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  local type=${BUILD_TYPE:-Release} cached=""
  [ -f "$BUILD_DIR/CMakeCache.txt" ] &&
    cached=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
  # Configure again when the build type changes, also in a folder made by an older dev.sh.
  if [ ! -f "$BUILD_DIR/build.ninja" ] || [ "$cached" != "$type" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$type"
  fi
  cmake --build "$BUILD_DIR" --parallel "${MORROWICK_JOBS:-$(nproc)}"
}

cmd=${1:-}
case "$cmd" in
  run)
    shift
    install_missing
    build
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      exec xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD_DIR/bin/morrowick" "$@"
    fi
    exec "$BUILD_DIR/bin/morrowick" "$@"
    ;;
  test)
    shift
    install_missing
    build
    cd "$BUILD_DIR"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "${MORROWICK_JOBS:-$(nproc)}" "$@"
    ;;
  build)
    install_missing
    build
    ;;
  *)
    echo "usage: ./dev.sh run|test|build" >&2
    exit 2
    ;;
esac
