#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
set -euo pipefail
# graphviz: dot, which draws `blocksim draw`; slurm-wlm and munge: the one-node
# cluster of the study test (slurm_study). muparser: the model's expressions;
# the 32-bit build links the i386 runtime (libmuparser2v5:i386, which needs the
# i386 architecture in dpkg). libboost-math-dev: the beta quantiles of a
# study's error-rate intervals (headers only, so both builds use the same).
# libmd-dev (libmd0:i386 for the 32-bit build): the SHA-256 digests of a
# study's provenance. libfmt-dev: the shortest digits of a double (headers
# only, as the numbers are written).
packages=(cmake g++ g++-multilib qemu-user googletest libtomlplusplus-dev libcli11-dev gnuplot-nox graphviz slurm-wlm munge
  libmuparser-dev libmuparser2v5:i386 libboost-math-dev libmd-dev libmd0:i386 libfmt-dev)
# `tools/deps.sh fuzz`: also the clang toolchain of the fuzz preset (tools/fuzz.sh).
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
