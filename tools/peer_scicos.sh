#!/usr/bin/env bash
# Times the same chains of light blocks in Scicos (Scilab's simulator, a peer)
# and in blocksim (both builds), and prints one markdown table of the cost per
# block per step.
#
#   tools/peer_scicos.sh [ROUNDS] [BUILD_ROOT]
#
# The chains: seeded uniform noise -> a quantizer to multiples of 0.5 -> a
# gain -> a delay of one step -> a sink (5 blocks), and the same with 9 gains
# and 8 delays between them (20 blocks); in Scicos RAND_m, QUANT_f, GAINBLK_f,
# DOLLAR_m and TOWS_c on one clock of period 1 (tools/peer_scicos.sce), in
# blocksim bench/scicos5.toml and bench/scicos20.toml (flatnoise,
# bandmaptimed, gain, delay, the last signal logged to a .npy file).
# Each system runs each chain for 10 and for 10^6 steps; the cost per block
# per step is (CPU of 10^6 steps - CPU of 10 steps) / (blocks x (10^6 - 10)),
# so start-up, loading and compiling the diagram drop out. The runs of a round
# alternate between the systems; each figure is the least of ROUNDS (default
# 3) rounds. CPU time is user + system: in-process around scicos_simulate for
# Scicos, of the whole `blocksim run` for blocksim. The last columns are the
# blocks' own share in blocksim: host_bench's host/bare/scicosN, the outputs
# and update calls of every plug-in made bare at every step of 10^6, over the
# same blocks x steps (the log, the sink here, is the host's and not in them).
#
# Setting the peer up: Debian's scilab-cli alone cannot simulate a diagram
# (its Scicos libraries come only in scilab-full-bin, which depends on some 80
# GUI and Java packages). So this installs scilab-cli, downloads the
# scilab-full-bin package of the same version without installing it, takes
# out of it only libsciscicos-cli.so and libsciscicos_blocks-cli.so into
# BUILD_ROOT/scicos-peer/VERSION/ and puts that folder on LD_LIBRARY_PATH for
# `scilab-cli -nwni`. Nothing of it enters the repository (BUILD_ROOT is
# build/ by default, which git ignores).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=3
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then rounds=$1; shift; fi
root=${1:-build}
chains=(5 20)
long=1000000
short=10

. tools/benchlib.sh

unavailable() {  # unavailable WHAT [LOG]: the peer cannot be set up; say why and stop
  echo "peer_scicos.sh: Scicos cannot be set up here: $1" >&2
  if [ -n "${2:-}" ] && [ -s "$2" ]; then sed 's/^/  /' "$2" >&2; fi
  exit 1
}

setup_scicos() {
  local log=$root/scicos-peer/setup.log
  mkdir -p "$root/scicos-peer"
  : >"$log"
  if ! command -v scilab-cli >/dev/null; then
    install scilab-cli >>"$log" 2>&1 || unavailable "installing Debian's scilab-cli failed" "$log"
  fi
  version=$(dpkg-query -W -f='${Version}' scilab-cli 2>/dev/null) ||
    unavailable "scilab-cli is on PATH but not installed from a Debian package; its version is unknown"
  local dir=$root/scicos-peer/$version
  libdir=$dir/usr/lib/scilab
  if [ ! -e "$libdir/libsciscicos-cli.so.6" ] || [ ! -e "$libdir/libsciscicos_blocks-cli.so.6" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    # apt-get download works as root too (it then warns that it cannot drop
    # to its own user); the package is only unpacked here, never installed.
    (cd "$dir" && apt-get download "scilab-full-bin=$version") >>"$log" 2>&1 ||
      unavailable "apt-get download scilab-full-bin=$version failed" "$log"
    dpkg-deb --fsys-tarfile "$dir"/scilab-full-bin_*.deb | tar -x -C "$dir" --wildcards '*libsciscicos*-cli.so*' 2>>"$log" ||
      unavailable "scilab-full-bin $version has no libsciscicos-cli.so or libsciscicos_blocks-cli.so" "$log"
    rm -f "$dir"/scilab-full-bin_*.deb
  fi
  libdir=$(cd "$libdir" && pwd)
}

setup_scicos
build_bench "$root" blocksim plugins host_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results=$work/results  # lines: SYSTEM BLOCKS STEPS ROUND CPU_SECONDS (STEPS bare: host_bench's bare calls)
here=$(pwd)

scicos_round() {  # scicos_round ROUND
  local out=$work/scicos.out
  if ! (cd "$work" && LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
        PEER_CHAINS="${chains[*]}" PEER_EVENTS="$short $long" \
        scilab-cli -nwni -nb -f "$here/tools/peer_scicos.sce") >"$out" 2>&1 ||
     ! grep -q '^chain ' "$out"; then
    unavailable "scilab-cli -nwni could not simulate the diagrams of tools/peer_scicos.sce" "$out"
  fi
  awk -v r="$1" '$1 == "chain" { print "scicos", $2, $3, r, $4 }' "$out" >>"$results"
}

cpu_of() {  # cpu_of COMMAND...: the CPU seconds (user + system) COMMAND took
  python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{r.ru_utime + r.ru_stime:.6f}")' "$@"
}

declare -A runner
for arch in i386 x86_64; do
  runner[$arch]=""
  if [ "$arch" = i386 ] && [ "$(i386_runner "$root/bench-i386/bin/blocksim")" = qemu ]; then runner[$arch]=qemu-i386; fi
done

blocksim_round() {  # blocksim_round ARCH ROUND
  local dir=$here/$root/bench-$1 blocks steps seconds
  for blocks in "${chains[@]}"; do
    for steps in $short $long; do
      # A failed run stops the script here (set -e), its message on stderr.
      seconds=$(cd "$work" && cpu_of ${runner[$1]} "$dir/bin/blocksim" run "$here/bench/scicos$blocks.toml" \
        --plugin-dir "$dir/plugins" --stop $((steps - 1)) --output "$work/log.npy")
      echo "$1 $blocks $steps $2 $seconds" >>"$results"
    done
  done
  local bare=$work/bare.json
  ${runner[$1]} "$dir/bin/host_bench" --benchmark_filter='^host/bare/scicos' --benchmark_min_time=0.2 \
    --benchmark_format=json >"$bare" 2>"$work/bare.err" || { cat "$work/bare.err" >&2; exit 1; }
  python3 -c '
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
    print(sys.argv[2], b["name"].removeprefix("host/bare/scicos"), "bare", sys.argv[3], b["cpu_time"] * scale)
' "$bare" "$1" "$2" >>"$results"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for r in $(seq "$rounds"); do
  scicos_round "$r"
  blocksim_round i386 "$r"
  blocksim_round x86_64 "$r"
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
emulated=""
[ -n "${runner[i386]}" ] && emulated=" The i386 build ran under qemu-i386: its figures are the emulator's, not comparable."
cat <<EOF
### Peer: Scicos (Scilab $version) against blocksim

$(nproc) × $cpu, $(uname -sr); load average $load_start at the start, $load_end at the end.
CPU time per block per step, (10^6 steps − 10 steps) / (blocks × (10^6 − 10)), the least of
$rounds alternating rounds; "× Scicos" is blocksim's time over Scicos's; "bare calls" is the
plug-in calls alone of 10^6 steps (host_bench) over the same blocks × steps.$emulated

EOF
python3 - "$results" "$long" "$short" <<'EOF'
import sys
from collections import defaultdict

path, long, short = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
cpu = {}
for line in open(path):
    system, blocks, steps, rnd, seconds = line.split()
    cpu[system, int(blocks), steps if steps == "bare" else int(steps), rnd] = float(seconds)
best = defaultdict(lambda: float("inf"))
for (system, blocks, steps, rnd), seconds in cpu.items():
    if steps == "bare":
        best[system + " bare", blocks] = min(best[system + " bare", blocks], seconds / (blocks * long) * 1e9)
    elif steps == long:
        ns = (seconds - cpu[system, blocks, short, rnd]) / (blocks * (long - short)) * 1e9
        best[system, blocks] = min(best[system, blocks], ns)
print("| chain | blocks | Scicos ns | blocksim i386 ns | × Scicos | blocksim x86-64 ns | × Scicos "
      "| bare calls i386 / x86-64 ns |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
for blocks in sorted({b for _, b in best}):
    s, a, b = best["scicos", blocks], best["i386", blocks], best["x86_64", blocks]
    print(f"| `bench/scicos{blocks}.toml` | {blocks} | {s:.1f} | {a:.1f} | {a / s:.2f} | {b:.1f} | {b / s:.2f} "
          f"| {best['i386 bare', blocks]:.1f} / {best['x86_64 bare', blocks]:.1f} |")
EOF
