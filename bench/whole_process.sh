#!/bin/sh
# Moves inbound lists behind a one-entry outbound list three ways, taking
# turns on the same bytes: Tamrik; the floor (floor.c: the list streamed
# through one reused 1 MiB buffer, fsync, the list emptied, fsync); and the
# standard tools doing the same job (cat, or sed for the rewrite, onto the
# outbound list, sync of it, the inbound list emptied, sync of it). Per
# size, form (DOS: CR LF and a closing Ctrl-Z, the outbound list's too;
# Unix: LF) and rewrite (none, or to ZIP), prints the best time of each,
# Tamrik over the tools and over the floor, and Tamrik's peak memory. Then,
# since an outbound list only ever grows and a run must not cost more for
# it, 1,000 entries moved behind an outbound list of a million, the three
# again, and Tamrik over its time behind one entry, taken in the same turns.
#
# Before every timed run both lists are made afresh from master copies and
# the whole system is synced, so that no run's fsync writes the set-up's
# pages. Every run is timed and its peak memory taken by tamrik_measure,
# without a shell or `date` around it (the tools run as one `sh -c`), and
# its result compared with the expected lists: a run that fails or does less
# than the job stops the benchmark. The tools are given only what these
# lists need (they know where the Ctrl-Z bytes stand, and that a name's
# first dot begins its extension), which favours them.
#
#   bench/whole_process.sh BUILD      (a build made with -DTAMRIK_BENCH=ON)
#   SIZES="2000 100000 300000 1000000"  RUNS=9  FORMS="dos unix"
#   REWRITES="no zip"  BEHIND=1000000 (empty: no behind-a-million rows)
# prints one Markdown table on standard output, progress on standard error.
set -eu
build=$(realpath "$1")
tamrik=$build/tamrik floor=$build/bench/tamrik_floor measure=$build/bench/tamrik_measure
sizes=${SIZES-2000 100000 300000 1000000}
runs=${RUNS:-9}
forms=${FORMS:-dos unix}
rewrites=${REWRITES:-no zip}
behind=${BEHIND-1000000}
for program in "$tamrik" "$floor" "$measure"; do
  [ -x "$program" ] || { echo "whole_process.sh: no $program (build with -DTAMRIK_BENCH=ON)" >&2; exit 2; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir in files
export LC_ALL=C

# entries form extension -> standard output: the inbound list's lines.
entries() {
  awk -v n="$1" -v form="$2" -v ext="$3" 'BEGIN {
    end = form == "dos" ? "\r\n" : "\n"
    for (i = 1; i <= n; i++) printf "FILE%07d.%s  Uploaded file number %d, a description%s", i, ext, i, end }'
}
# entries form -> standard output: the outbound list's lines.
old_entries() {
  awk -v n="$1" -v form="$2" 'BEGIN {
    end = form == "dos" ? "\r\n" : "\n"
    for (i = 1; i <= n; i++) printf "OLD%07d.ZIP  An entry that was there, number %d%s", i, i, end }'
}
# inbound outbound form rewrite: the master copies and what a run must leave.
masters() {
  close=
  [ "$3" = dos ] && close='\032'
  { entries "$1" "$3" ARC; printf "$close"; } >inbound.master
  { old_entries "$2" "$3"; printf "$close"; } >outbound.master
  { old_entries "$2" "$3"; entries "$1" "$3" "$([ "$4" = zip ] && echo ZIP || echo ARC)"; } >expected.master
}
# form rewrite: the tools' job, as one shell command. A DOS list's Ctrl-Z
# bytes are its last, so the tools cut them off where they stand.
tools_job() {
  take='cat in/FILES.BBS'
  [ "$2" = zip ] && take="sed 's/\\.[^ ]* /.ZIP /' in/FILES.BBS"
  take="$take >>files/FILES.BBS"
  [ "$1" = dos ] && take="truncate -s -1 files/FILES.BBS && $take && truncate -s -1 files/FILES.BBS"
  printf '%s && sync files/FILES.BBS && : >in/FILES.BBS && sync in/FILES.BBS\n' "$take"
}

# program (tamrik, floor or tools) -> "seconds KiB" of one run on fresh
# copies of the masters, after checking what it left.
timed() {
  rm -f in/FILES.BBS files/FILES.BBS
  cp inbound.master in/FILES.BBS
  cp "${outbound_master:-outbound.master}" files/FILES.BBS
  sync
  case $1 in
    tamrik) result=$("$measure" "$tamrik" in files $extension) ;;
    floor) result=$("$measure" "$floor" in/FILES.BBS files/FILES.BBS $extension) ;;
    tools) result=$("$measure" sh -c "$tools") ;;
  esac
  if ! cmp -s files/FILES.BBS "${expected_master:-expected.master}" || [ -s in/FILES.BBS ]; then
    echo "whole_process.sh: $1 did not leave the lists a run must" >&2
    exit 1
  fi
  echo "$result"
}

# The programs take turns, each round starting with the next one, so that a
# slow moment of the disk or the machine hits them alike; per program the
# best time and the largest peak memory count. Sets best_<program> and
# peak_<program>.
rounds() {  # program...
  for program; do eval "best_$program= peak_$program=0"; done
  round=0
  while [ $round -lt "$runs" ]; do
    order= later= turn=0
    for program; do
      if [ $turn -ge $((round % $#)) ]; then order="$order $program"; else later="$later $program"; fi
      turn=$((turn + 1))
    done
    for program in $order $later; do
      case $program in
        behind_one) result=$(outbound_master=outbound1.master expected_master=expected1.master timed tamrik) ;;
        *) result=$(timed "$program") ;;
      esac
      seconds=${result% *} kib=${result#* }
      eval "best=\$best_$program peak=\$peak_$program"
      best=$(awk -v a="$seconds" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
      if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
      eval "best_$program=\$best peak_$program=\$peak"
    done
    round=$((round + 1))
  done
}

row() {  # entries-label form rewrite [behind-one seconds]
  awk -v label="$1" -v form="$2" -v rewrite="$3" -v t="$best_tamrik" -v c="$best_tools" \
      -v f="$best_floor" -v p="$peak_tamrik" -v one="${4:-}" 'BEGIN {
    printf "| %s | %s | %s | %.1f ms | %.1f ms | %.1f ms | %.2f | %.2f | %.1f MiB | %s |\n",
      label, form, rewrite, t * 1000, c * 1000, f * 1000, t / c, t / f, p / 1024,
      one == "" ? "" : sprintf("%.2f", t / one) }'
}
grouped() { echo "$1" | awk '{ n = $1; s = ""; while (n >= 1000) { s = sprintf(",%03d", n % 1000) s; n = int(n / 1000) } print n s }'; }

echo "whole_process.sh: best of $runs, $(nproc) processors, $(df -T . | awk 'NR == 2 { print $2 }') in $scratch" >&2
echo "| entries | form | rewrite | Tamrik | tools | floor | /tools | /floor | Tamrik peak | /behind one |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|"
for n in $sizes; do
  for form in $forms; do
    for rewrite in $rewrites; do
      echo "whole_process.sh: $n entries, $form form, rewrite $rewrite" >&2
      masters "$n" 1 "$form" "$rewrite"
      extension=
      [ "$rewrite" = zip ] && extension=zip
      tools=$(tools_job "$form" "$rewrite")
      rounds tamrik tools floor
      row "$(grouped "$n")" "$form" "$rewrite"
    done
  done
done
if [ -n "$behind" ]; then
  for form in $forms; do
    echo "whole_process.sh: 1000 entries behind $behind, $form form" >&2
    masters 1000 1 "$form" no
    mv outbound.master outbound1.master
    mv expected.master expected1.master
    masters 1000 "$behind" "$form" no
    extension=
    tools=$(tools_job "$form" no)
    rounds behind_one tamrik tools floor
    row "1,000 behind $(grouped "$behind")" "$form" no "$best_behind_one"
  done
fi
