#!/usr/bin/env bash
# Checks every built plug-in with readelf: ELF class and machine (ELF32 i386
# in a 32-bit build), SONAME NAME.plgglx, exactly plgFunction@@PLG and
# plgVersion@@PLG exported, and imports only from libax/libplg (bound to
# v7.0) and libc/libm at symbol versions no newer than the floor (GLIBC_FLOOR,
# e.g. 2.1.3), plus the sanitizer runtimes where used.
# usage: check_plugins.sh PLUGIN_DIR POINTER_SIZE GLIBC_FLOOR NAME...
set -u
dir=$1; ptr=$2; floor=$3; shift 3
fail=0
complain() { echo "$1: $2"; fail=1; }
for name in "$@"; do
  f=$dir/$name.plgglx
  [ -f "$f" ] || { complain "$name" "missing $f"; continue; }
  header=$(readelf -h "$f")
  if [ "$ptr" = 4 ]; then
    grep -q 'Class:.*ELF32' <<<"$header" || complain "$name" "not ELF32"
    grep -q 'Machine:.*80386' <<<"$header" || complain "$name" "not i386"
  else
    grep -q 'Class:.*ELF64' <<<"$header" || complain "$name" "not ELF64"
  fi
  soname=$(readelf -d "$f" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "$name.plgglx" ] || complain "$name" "SONAME is '$soname'"
  for lib in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case "$lib" in
      libax.so|libplg.so|libm.so.6|libc.so.6) ;;
      libasan.so.*|libubsan.so.*) [ "$ptr" = 8 ] || complain "$name" "sanitizer runtime in the deliverable" ;;
      *) complain "$name" "needs $lib" ;;
    esac
  done
  syms=$(readelf --dyn-syms -W "$f" | awk 'NR>3 && $7 != "UND" && $5 != "LOCAL" && $8 != "" {print $8}' | sort)
  exports=$(grep -v -E '^(PLG|'"$name"'\.plgglx)$' <<<"$syms" | tr '\n' ' ')
  [ "$exports" = "plgFunction@@PLG plgVersion@@PLG " ] || complain "$name" "exports '$exports'"
  # Every import from the host libraries is bound to v7.0.
  imports=$(readelf --dyn-syms -W "$f" | awk '$7 == "UND" && $8 != "" {print $8}')
  while read -r sym; do
    [ -n "$sym" ] || continue
    case "$sym" in
      ax*|plg*) [[ "$sym" == *@v7.0* ]] || complain "$name" "import $sym not bound to v7.0" ;;
    esac
  done <<<"$imports"
  versions=$(readelf -V -W "$f")
  grep -q "Name: PLG" <<<"$versions" || complain "$name" "no version PLG defined"
  # Every symbol version required, with the library that defines it: v7.0 of
  # libax/libplg, GLIBC_X at most the floor of libc/libm.
  while read -r lib version; do
    case "$lib:$version" in
      libax.so:v7.0 | libplg.so:v7.0) ;;
      libc.so.6:GLIBC_[0-9]* | libm.so.6:GLIBC_[0-9]*)
        [ "$(printf '%s\n' "${version#GLIBC_}" "$floor" | sort -V | tail -n1)" = "$floor" ] ||
          complain "$name" "needs $version of $lib, newer than the floor GLIBC_$floor" ;;
      *) complain "$name" "needs version $version of $lib" ;;
    esac
  done < <(sed -n '/^Version needs section/,$p' <<<"$versions" |
    awk '/ File: /{for (i = 1; i < NF; ++i) if ($i == "File:") lib = $(i + 1)} / Name: /{print lib, $3}')
done
if [ $fail = 0 ]; then echo "$# plug-ins checked"; fi
exit $fail
