#!/bin/sh
# The cost of --duplicates behind a large scanned list: runs that move a
# few entries into a list of COUNT entries (a million unless given), with
# and without the check, each from the same two lists. Without it a run
# reads the scanned list's last 128 bytes; with it, every name in the list,
# so the difference over COUNT is what the check costs per scanned entry.
#
#   bench/duplicate_check.sh TAMRIK [COUNT] [RUNS]   (default 1000000 and 5)
set -eu
tamrik=$(realpath "$1")
count=${2:-1000000}
runs=${3:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in" "$scratch/files"
awk -v n="$count" 'BEGIN {
  for (i = 1; i <= n; i++) printf "GAME%07d.ZIP  A game of the area, number %d\r\n", i, i
}' >"$scratch/scanned"
printf 'NEW1.ARC  A new game\r\nGAME0000042.ARC  Uploaded again\r\n' >"$scratch/inbound"
cd "$scratch"

# The best of RUNS, in milliseconds, of a run with the options `$@`; the
# lists are put back and the scanned one read into the page cache first.
best() {
  best_ms=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    cp scanned files/FILES.BBS
    cp inbound in/FILES.BBS
    cat files/FILES.BBS >/dev/null
    start=$(date +%s%N)
    "$tamrik" -q "$@" in files zip </dev/null >/dev/null 2>stderr
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    i=$((i + 1))
  done
  echo "$best_ms"
}

without=$(best)
with=$(best --duplicates)
told=$(cat stderr)
base=$(best --duplicates=base)
size=$(wc -c <scanned)
printf 'scanned list: %s entries, %s bytes; best of %s runs\n' "$count" "$size" "$runs"
printf 'without --duplicates: %s ms\n' "$without"
printf 'with --duplicates: %s ms (%s ns for each scanned entry)\n' \
  "$with" "$(( (with - without) * 1000000 / count ))"
printf 'with --duplicates=base: %s ms (%s ns for each scanned entry)\n' \
  "$base" "$(( (base - without) * 1000000 / count ))"
printf 'told: %s\n' "$told"
