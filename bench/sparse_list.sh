#!/bin/sh
# A sparse inbound list of 8 GB (a few entries, then a hole) moved once:
# Tamrik's peak memory, which must follow the text read and not the file's
# apparent size, and the outcome. Needs /usr/bin/time (Debian's time).
#
#   bench/sparse_list.sh TAMRIK [SIZE]   (default 8G)
set -eu
tamrik=$(realpath "$1")
size=${2:-8G}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in" "$scratch/files"
printf 'A.ARC  first\r\nB.ARC  second\r\n' >"$scratch/in/FILES.BBS"
truncate -s "$size" "$scratch/in/FILES.BBS"
cd "$scratch"
peak=$( { /usr/bin/time -f %M "$tamrik" in files zip >/dev/null </dev/null; } 2>&1 | tail -1)
printf 'sparse list of %s: peak %s KiB, moved %s lines, inbound list now %s bytes\n' \
  "$size" "$peak" "$(wc -l <files/FILES.BBS)" "$(wc -c <in/FILES.BBS)"
