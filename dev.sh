#!/usr/bin/env bash
# Morrowick developer entry point.
#   ./dev.sh run    install what is missing, build, start the app (under Xvfb without a display)
#   ./dev.sh test   install what is missing, build, run every test suite
#   ./dev.sh test --sanitize   the same suites built with AddressSanitizer and
#                   UndefinedBehaviorSanitizer in build-sanitize (not part of CI's run)
#   ./dev.sh fuzz [target] [seconds]   build the libFuzzer targets with clang in build-fuzz and
#                   run one (or each in turn) for that long (default 60 s each), seeded from
#                   fuzz/<target>/seeds, with the options in fuzz/<target>/options (at least
#                   -max_len, the cap of the input the target reads); new inputs collect in
#                   build-fuzz/corpus, crashes in build-fuzz/artifacts
#   ./dev.sh build  build only
#   ./dev.sh build-cost [commit]   what a cold build costs: a fresh clone of the commit (default
#                   HEAD) built with the compiler cache off; prints its CPU seconds, per
#                   thousand lines of C++, and its wall time (not part of test)
#   ./dev.sh cos-server   build, then run the tests' local COS server on its own for trying cloud
#                   sync by hand: it prints what to type into the cloud-sync panel and how to start
#                   the app (set MORROWICK_HOME for a data root of its own)
#   ./dev.sh check  the source checks alone (test runs them first): includes only downward
#                   (layers.txt), no silent catch-all, and clang-format's layout (root
#                   .clang-format; MORROWICK_FORMAT_CHECK=off skips it)
# MORROWICK_JOBS caps the parallel compile and test jobs (default: every core).
# BUILD_TYPE picks the CMake build type (default Release: optimised, no debug info, which
# compiles markedly faster); BUILD_TYPE=RelWithDebInfo or Debug for a debugger.
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${MORROWICK_BUILD_DIR:-build}
CMAKE_EXTRA=()
# The clang-format check of `./dev.sh test` and `./dev.sh check`: every C++ file as
# clang-format lays it out (`clang-format -i FILE` mends one).
FORMAT_CHECK=${MORROWICK_FORMAT_CHECK:-on}
PACKAGES=(
  g++ cmake ninja-build ccache pkg-config git python3
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-svg-dev qt6-qpa-plugins libgl-dev
  qcoro-qt6-dev nlohmann-json3-dev libzip-dev qtkeychain-qt6-dev libsqlite3-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libharfbuzz-dev fonts-lmodern
  xvfb xauth fonts-noto-cjk fonts-noto-color-emoji qt6-translations-l10n
  nodejs openssl
  # WebRTC data channels on webrtcbin, built against the core, SDP and libnice headers only:
  # libgstreamer-plugins-bad1.0-dev would bring OpenCV's development files along.
  gstreamer1.0-plugins-bad gstreamer1.0-nice libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  libnice-dev
)
# The signalling server that the peer-to-peer tests start on 127.0.0.1: npm's `peer`, pinned.
PEER_SERVER_VERSION=1.0.2

install_missing() {
  local missing=()
  local PACKAGES=("${PACKAGES[@]}" "$@")
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # Debian's npm unless the installed nodejs already brings its own.
  command -v npm >/dev/null 2>&1 || missing+=(npm)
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
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${CMAKE_EXTRA[@]}"
  fi
  cmake --build "$BUILD_DIR" --parallel "${MORROWICK_JOBS:-$(nproc)}"
  install_peer_server
}

# Into <build>/node, which the tests are pointed at; fetched again only when missing or another
# version.
install_peer_server() {
  local dir="$BUILD_DIR/node"
  local manifest="$dir/node_modules/peer/package.json" have=""
  [ -f "$manifest" ] && have=$(node -p 'require(process.argv[1]).version' "$(realpath "$manifest")" 2>/dev/null || true)
  [ "$have" = "$PEER_SERVER_VERSION" ] && return 0
  echo "Installing the npm package peer@$PEER_SERVER_VERSION into $dir"
  mkdir -p "$dir"
  npm install --prefix "$dir" --no-audit --no-fund --loglevel=error "peer@$PEER_SERVER_VERSION"
}

# Checks of the sources that need no build; each prints one line when clean and every offence
# otherwise.
checks() {
  local failed=0
  python3 scripts/check_includes.py || failed=1
  python3 scripts/check_empty_catches.py || failed=1
  if [ "$FORMAT_CHECK" = on ]; then
    install_missing clang-format
    scripts/check_format.sh || failed=1
  fi
  return $failed
}

# Sanitized builds live in their own folder, with line tables only (enough for readable reports,
# far cheaper to compile than full debug info) and without the benchmarks.
use_sanitizers() {
  BUILD_DIR=${MORROWICK_BUILD_DIR:-build-sanitize}
  BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
  CMAKE_EXTRA=(-DMORROWICK_SANITIZE=ON -DMORROWICK_BUILD_BENCH=OFF
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
  local supp="$PWD/tests/sanitize"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp}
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
    if [ "${1:-}" = "--sanitize" ]; then
      shift
      use_sanitizers
    fi
    install_missing
    checks
    build
    cd "$BUILD_DIR"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "${MORROWICK_JOBS:-$(nproc)}" "$@"
    ;;
  build)
    install_missing
    build
    ;;
  build-cost)
    shift
    install_missing
    exec python3 scripts/build_cost.py "$@"
    ;;
  cos-server)
    install_missing
    build
    exec "$BUILD_DIR/bin/local_cos_server"
    ;;
  check)
    install_missing
    checks
    ;;
  fuzz)
    shift
    target=${1:-}
    seconds=${2:-60}
    # Only the fuzz command needs clang and its libFuzzer runtime.
    install_missing clang libclang-rt-dev
    BUILD_DIR=${MORROWICK_BUILD_DIR:-build-fuzz}
    BUILD_TYPE=RelWithDebInfo
    export CC=clang CXX=clang++
    CMAKE_EXTRA=(-DMORROWICK_FUZZ=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1")
    targets=()
    for src in fuzz/*/*_fuzz.cpp; do
      name=$(basename "$src" _fuzz.cpp)
      [ -z "$target" ] || [ "$target" = "$name" ] && targets+=("$name")
    done
    if [ ${#targets[@]} -eq 0 ]; then
      echo "no fuzz target named '$target'; there are:" $(basename -s _fuzz.cpp fuzz/*/*_fuzz.cpp) >&2
      exit 2
    fi
    # A target runs with inputs up to the cap of what it reads, so each one names that cap.
    for name in "${targets[@]}"; do
      if ! grep -q '^-max_len=[0-9]' "fuzz/$name/options" 2>/dev/null; then
        echo "fuzz/$name/options must give -max_len: the cap of the input fuzz_$name reads" >&2
        exit 2
      fi
    done
    build
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    # The renderer targets load fonts: the font library's own caches are not our leaks.
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/sanitize/lsan.supp:print_suppressions=0}
    for name in "${targets[@]}"; do
      mkdir -p "$BUILD_DIR/corpus/$name" "$BUILD_DIR/artifacts/$name"
      # Later options win, so a target's own come after the common ones.
      mapfile -t options < <(grep -v '^[[:space:]]*\(#\|$\)' "fuzz/$name/options")
      echo "== fuzz $name for ${seconds} s:" "${options[@]}"
      QT_QPA_PLATFORM=offscreen TZ=Asia/Shanghai LC_ALL=C.UTF-8 "$BUILD_DIR/bin/fuzz_$name" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        "${options[@]}" -artifact_prefix="$BUILD_DIR/artifacts/$name/" \
        "$BUILD_DIR/corpus/$name" "fuzz/$name/seeds"
    done
    ;;
  *)
    echo "usage: ./dev.sh run|test [--sanitize]|build|build-cost [commit]|cos-server|check|fuzz [target] [seconds]" >&2
    exit 2
    ;;
esac
