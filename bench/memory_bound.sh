#!/bin/sh
# Peak memory of large lists: 600 MB of entries, moved, and 200 MB of one
# line without a line end, past the line limit (error 5). A run holds no
# list: what grows is the undo journal's sums, a word for each 4 KiB the
# append writes.
# Needs /usr/bin/time (Debian's time).
#
#   bench/memory_bound.sh TAMRIK
set -eu
tamrik=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in" "$scratch/files"
cd "$scratch"

# Runs Tamrik on in/FILES.BBS; prints its exit status and peak KiB.
peak() {
  { /usr/bin/time -f '%x %M' "$tamrik" in files zip >/dev/null </dev/null; } 2>&1 | tail -1
}

awk 'BEGIN { for (i = 0; i < 10000000; i++)
  printf "F%07d.ARJ  An entry of some sixty bytes, as boards keep\r\n", i }' >in/FILES.BBS
size=$(wc -c <in/FILES.BBS)
set -- $(peak)
printf '600 MB of entries (%s bytes): exit %s, peak %s KiB\n' "$size" "$1" "$2"

head -c 200000000 /dev/zero | tr '\0' 'x' >in/FILES.BBS
set -- $(peak)
printf '200 MB line without a line end: exit %s, peak %s KiB\n' "$1" "$2"
