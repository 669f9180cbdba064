# Shared by tools/demo, tools/test and tools/bench: make sure the build tools are there, then build.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs Debian packages when this user may; returns 1 when it could not.
install_packages() {
  command -v apt-get >/dev/null 2>&1 || return 1
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null || return 1
    sudo="sudo -n"
  fi
  echo "Installing $* ..." >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -q "$@" >/dev/null 2>&1 && return 0
  $sudo apt-get update -q >/dev/null 2>&1 || true
  $sudo apt-get install -y -q "$@" >/dev/null 2>&1
}

# need_packages [tests|bench]: the build needs cmake, a C++ compiler and make; the tests
# GoogleTest (and Google Benchmark, whose programs tools/test builds too); the benchmarks their
# library, tmux and strace.
# tmux, socat and telnet drive the terminal and network tests, strace watches a replaced file reach
# the disk before its rename, groff and man check the manual pages,
# asciinema reads back the recordings of visits, promtool (in prometheus) the figures file, chromium
# the web page; those tests are skipped without them. velmarro-web is built only with Boost
# (libboost-dev).
need_packages() {
  local missing=() optional=()
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  command -v make >/dev/null 2>&1 || command -v ninja >/dev/null 2>&1 || missing+=(make)
  if [ "${1:-}" = bench ]; then
    [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
    command -v tmux >/dev/null 2>&1 || optional+=(tmux)
    command -v strace >/dev/null 2>&1 || optional+=(strace)
  fi
  if [ "${1:-}" = tests ]; then
    [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
    [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
    command -v tmux >/dev/null 2>&1 || optional+=(tmux)
    command -v socat >/dev/null 2>&1 || optional+=(socat)
    command -v telnet >/dev/null 2>&1 || optional+=(telnet)
    command -v strace >/dev/null 2>&1 || optional+=(strace)
    command -v groff >/dev/null 2>&1 || optional+=(groff)
    command -v man >/dev/null 2>&1 || optional+=(man-db)
    command -v asciinema >/dev/null 2>&1 || optional+=(asciinema)
    command -v promtool >/dev/null 2>&1 || optional+=(prometheus)
    [ -f /usr/include/boost/beast.hpp ] || optional+=(libboost-dev)
    command -v chromium >/dev/null 2>&1 || optional+=(chromium)
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    install_packages "${missing[@]}" || {
      echo "Please install first: sudo apt-get install ${missing[*]}" >&2
      exit 1
    }
  fi
  if [ ${#optional[@]} -gt 0 ]; then
    install_packages "${optional[@]}" ||
      echo "Note: without ${optional[*]} some tests are skipped." >&2
  fi
  return 0
}

# configure PRESET: the build tree of that preset in CMakePresets.json, build/PRESET. A new tree
# is made with Ninja when it is there; an old one keeps the generator it was made with.
configure() {
  local preset=$1
  if [ ! -f "$ROOT/build/$preset/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    (cd "$ROOT" && CMAKE_GENERATOR=Ninja cmake --preset "$preset" >/dev/null)
  else
    (cd "$ROOT" && cmake --preset "$preset" >/dev/null)
  fi
}

# build PRESET [TARGET...]: configures and builds that preset's tree (every target by default),
# with as many jobs as processors unless CMAKE_BUILD_PARALLEL_LEVEL says fewer.
build() {
  local preset=$1
  shift
  configure "$preset"
  local targets=() jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
  [ $# -gt 0 ] && targets=(--target "$@")
  (cd "$ROOT" && cmake --build --preset "$preset" --parallel "$jobs" "${targets[@]}")
}
