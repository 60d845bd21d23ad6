#!/bin/sh
# Moves inbound lists of several sizes three ways, on the same bytes and in
# the same run: Tamrik; the least a safe move can do (floor.c: one read,
# one write behind the outbound list, fsync, emptying, fsync); and standard
# tools (cat onto the outbound list, sync it, empty the inbound list, sync
# it). Prints each time, the ratios, Tamrik's peak memory against twice the
# list plus 8 MiB, and how its time grows. FORM=unix makes Unix-form lists.
# Then, since an outbound list only ever grows and a run must not cost more
# for it: 1,000 entries moved behind an outbound list of one entry and of a
# million, in both forms, against the goal of at most 1.2 times.
#
#   bench/whole_process.sh TAMRIK FLOOR [SIZES...]   (default 1000 100000 1000000)
set -eu
tamrik=$(realpath "$1") floor=$(realpath "$2")
shift 2
[ $# -gt 0 ] || set -- 1000 100000 1000000
runs=${RUNS:-7}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in" "$scratch/files"

end='\r\n'
[ "${FORM:-dos}" = unix ] && end='\n'
make_list() {  # entries -> $scratch/list
  awk -v n="$1" -v end="$end" 'BEGIN { for (i = 1; i <= n; i++) printf "FILE%07d.ARC  Uploaded file number %d, a description" end, i, i }' >"$scratch/list"
}
reset() {
  cp "$scratch/list" "$scratch/in/FILES.BBS"
  printf 'OLD.ZIP  An entry that was there\r\n' >"$scratch/files/FILES.BBS"
}
now() { date +%s.%N; }
# Seconds the command in "$@" takes on fresh copies of the lists.
timed() {
  reset
  s=$(now); "$@" >/dev/null 2>&1 </dev/null; e=$(now)
  awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'
}
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
tools() {
  cat in/FILES.BBS >>files/FILES.BBS && sync files/FILES.BBS && : >in/FILES.BBS && sync in/FILES.BBS
}
cd "$scratch"
printf '%10s %10s %10s %10s %8s %8s %10s %10s\n' entries tamrik floor tools /floor /tools peak-KiB limit-KiB
previous_n= previous_t=
for n in "$@"; do
  make_list "$n"
  # The three take turns, so that a slow moment of the disk hits them alike;
  # the best of each counts.
  t= f= c=
  i=0
  while [ $i -lt "$runs" ]; do
    t=$(smaller "$(timed "$tamrik" in files)" "$t")
    f=$(smaller "$(timed "$floor" in/FILES.BBS files/FILES.BBS)" "$f")
    c=$(smaller "$(timed tools)" "$c")
    i=$((i + 1))
  done
  reset
  peak=$( { /usr/bin/time -f %M "$tamrik" in files >/dev/null </dev/null; } 2>&1 | tail -1)
  size=$(wc -c <"$scratch/list")
  limit=$(( (2 * size + 8 * 1024 * 1024) / 1024 ))
  awk -v n="$n" -v t="$t" -v f="$f" -v c="$c" -v p="$peak" -v l="$limit" \
    'BEGIN { printf "%10d %10.4f %10.4f %10.4f %8.2f %8.2f %10d %10d\n", n, t, f, c, t / f, t / c, p, l }'
  if [ -n "$previous_n" ]; then
    awk -v n0="$previous_n" -v n="$n" -v t0="$previous_t" -v t="$t" \
      'BEGIN { printf "%10s growth exponent from %d to %d entries: %.2f\n", "", n0, n, log(t / t0) / log(n / n0) }'
  fi
  previous_n=$n previous_t=$t
done

# The outbound list's size. Put back by cutting it to its old length (the
# lists have no Ctrl-Z, so the entries went behind it), synced, so that no
# writeback of the set-up is timed.
make_outbound() {  # entries line-end -> $scratch/out
  awk -v n="$1" -v end="$2" 'BEGIN { for (i = 1; i <= n; i++) printf "OLD%07d.ZIP  An entry that was there, number %d" end, i, i }' >"$scratch/out"
}
timed_behind() {  # seconds of one move onto files/FILES.BBS as it is
  cp "$scratch/list" in/FILES.BBS
  sync
  s=$(now); "$tamrik" in files >/dev/null 2>&1 </dev/null; e=$(now)
  truncate -s "$outsize" files/FILES.BBS
  awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'
}
printf '\n%10s %12s %12s %8s %8s\n' form behind-1 behind-1M ratio goal
for form in dos unix; do
  end='\r\n'
  [ "$form" = unix ] && end='\n'
  awk -v end="$end" 'BEGIN { for (i = 1; i <= 1000; i++) printf "FILE%07d.ARC  Uploaded file number %d, a description" end, i, i }' >"$scratch/list"
  small= big=
  for outbound in 1 1000000; do
    make_outbound "$outbound" "$end"
    cp "$scratch/out" files/FILES.BBS
    outsize=$(wc -c <files/FILES.BBS)
    best=
    i=0
    while [ $i -lt "$runs" ]; do
      best=$(smaller "$(timed_behind)" "$best")
      i=$((i + 1))
    done
    if [ "$outbound" = 1 ]; then small=$best; else big=$best; fi
  done
  awk -v f="$form" -v a="$small" -v b="$big" \
    'BEGIN { printf "%10s %12.4f %12.4f %8.2f %8.2f\n", f, a, b, b / a, 1.2 }'
done
