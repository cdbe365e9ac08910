# shellcheck shell=bash
# What tools/bench.sh and tools/peer_scicos.sh share; sourced, not run.

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo

install() {  # install PACKAGE... when any is missing
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  case " ${missing[*]}" in *:i386*)
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386 ;;
  esac
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends --no-remove "${missing[@]}"
}

# How a program of the i386 build runs here: natively, or under qemu-i386.
i386_runner() {
  if [ -n "$(ls /proc/sys/fs/binfmt_misc 2>/dev/null | grep -i 'qemu-i386')" ]; then echo qemu; return; fi
  "$1" --help >/dev/null 2>&1 && echo native || echo qemu
}

# The Release builds without sanitizers, BUILD_ROOT/bench-i386 and
# BUILD_ROOT/bench-x86_64 (Google Benchmark for both architectures, the i386
# one through multiarch), with TARGET... built in each.
build_bench() {  # build_bench BUILD_ROOT TARGET...
  local root=$1 arch
  shift
  tools/deps.sh
  install libbenchmark-dev:amd64 libbenchmark-dev:i386
  for arch in i386 x86_64; do
    cmake --preset "bench-$arch" -B "$root/bench-$arch" >/dev/null
    cmake --build "$root/bench-$arch" -j "$(nproc)" --target "$@" >/dev/null
  done
}
