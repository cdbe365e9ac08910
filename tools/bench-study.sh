#!/usr/bin/env bash
# Throughput of `blocksim sweep`: points per second of each example study
# (examples/studies) with -j 1 and -j 2, in Release builds without
# sanitizers: i386 (the deliverable; under qemu-i386 where the kernel cannot
# run 32-bit programs, so its figures are then the emulator's) and x86-64;
# then the time of the 100 000 points of bench/quantizer-1e5.toml with -j 2.
# The best of three sweeps counts; the tables go to standard output, with
# the machine's load before and after.
#
#   tools/bench-study.sh [BUILD_ROOT] [OLD_REV]
#
# BUILD_ROOT (default build/) holds the builds: study-i386, study-x86_64.
# OLD_REV, a git revision, adds its figures beside them (built from a
# temporary worktree into BUILD_ROOT/study-old-ARCH): the old way and the new
# way side by side. BIG=0 leaves out the 100 000 points.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build}
old=${2:-}
tools/deps.sh
scratch=$(mktemp -d)
cleanup() {
  [ -z "$old" ] || git worktree remove --force "$scratch/old" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# build SOURCE DIR ARCH: a Release build of blocksim and the plug-ins.
build() {
  (cd "$1" && cmake --preset "bench-$3" -B "$2" -DKIVREL_BENCH=OFF >/dev/null)
  cmake --build "$2" -j "$(nproc)" >/dev/null
}

# rate BLOCKSIM STUDY JOBS: points per second, the best of three sweeps.
rate() {
  local best="" start took points
  points=$("$1" sweep "$2" --count)
  for _ in 1 2 3; do
    # A fresh results folder each time: a sweep takes the rows an earlier one
    # kept there and would run nothing.
    rm -rf "$scratch/results"
    start=$(date +%s%N)
    "$1" sweep "$2" -j "$3" --results "$scratch/results" >/dev/null 2>&1 || true
    took=$(($(date +%s%N) - start))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  awk -v n="$points" -v ns="$best" 'BEGIN { printf "%.0f", n / (ns / 1e9) }'
}

[ -z "$old" ] || git worktree add --detach "$scratch/old" "$old" >/dev/null 2>&1
echo "load: $(uptime)"
echo
if [ -n "$old" ]; then
  echo "| study | points | build | -j 1 old | -j 1 new | -j 2 old | -j 2 new | -j 2 new/old |"
  echo "|---|---:|---|---:|---:|---:|---:|---:|"
else
  echo "| study | points | build | -j 1 points/s | -j 2 points/s |"
  echo "|---|---:|---|---:|---:|"
fi
for arch in i386 x86_64; do
  new="$root/study-$arch/bin/blocksim"
  build . "$root/study-$arch" "$arch"
  [ -z "$old" ] || build "$scratch/old" "$(realpath "$root")/study-old-$arch" "$arch"
  for table in examples/studies/*.csv; do
    [[ $table == *-pooled.csv ]] && continue   # a study's pooled error rates, beside its table
    study=${table%.csv}.toml
    points=$("$new" sweep "$study" --count)
    if [ -n "$old" ]; then
      was="$root/study-old-$arch/bin/blocksim"
      o1=$(rate "$was" "$study" 1) n1=$(rate "$new" "$study" 1) o2=$(rate "$was" "$study" 2) n2=$(rate "$new" "$study" 2)
      echo "| $(basename "$study") | $points | $arch | $o1 | $n1 | $o2 | $n2 | $(awk -v a="$n2" -v b="$o2" 'BEGIN { printf "%.1f", a / b }') |"
    else
      echo "| $(basename "$study") | $points | $arch | $(rate "$new" "$study" 1) | $(rate "$new" "$study" 2) |"
    fi
  done
done

if [ "${BIG:-1}" != 0 ]; then
  echo
  echo "| bench/quantizer-1e5.toml, -j 2 | seconds | points/s |"
  echo "|---|---:|---:|"
  for arch in i386 x86_64; do
    rm -rf "$scratch/results"
    start=$(date +%s%N)
    "$root/study-$arch/bin/blocksim" sweep bench/quantizer-1e5.toml -j 2 --results "$scratch/results" >/dev/null 2>&1 || true
    took=$(($(date +%s%N) - start))
    awk -v a="$arch" -v ns="$took" 'BEGIN { printf "| %s | %.1f | %.0f |\n", a, ns / 1e9, 1e5 / (ns / 1e9) }'
  done
fi
echo
echo "load: $(uptime)"
