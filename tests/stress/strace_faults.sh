#!/usr/bin/env bash
# Failures of the system injected into the real programs with strace: a key
# rebuild whose renames, file syncs or folder sync fail, and a change killed
# part way followed by an open that runs out of file descriptors at the
# journal or after it. Each run must fail with a text that names the file
# and the cause, keep every record (and the journal, until it is applied),
# and the next plain run must finish. One line a case; exit status 1 when
# any case failed. Skipped (exit 0) when strace is not installed.
#
#   strace_faults.sh BIN    BIN: the folder of demo1, roster and kovafile
set -uo pipefail
bin="$(cd "${1:?usage: strace_faults.sh BIN}" && pwd)"
if ! command -v strace > /dev/null; then
  echo "strace-faults: skipped (no strace)"
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
file=MBR_KOVA.DAT

# The sample church, its members exported and, to import, the same members
# with their comments changed (every import writes over 49 records).
mkdir "$work/church" "$work/export"
(cd "$work/church" && "$bin/demo1" --families 20 --replace > /dev/null) || { echo "strace-faults: demo1 failed"; exit 1; }
(cd "$work/church" && "$bin/roster" --export "$work/export" > /dev/null) || { echo "strace-faults: export failed"; exit 1; }
awk -F, 'BEGIN { OFS = "," } NR > 1 { $23 = "changed by import" } { print }' "$work/export/members.csv" \
  > "$work/members.csv" && mv "$work/members.csv" "$work/export/members.csv"
records() { "$bin/kovafile" info "$file" | awk '$1 == "records" { print $2 }'; }
(cd "$work/church" && "$bin/kovafile" dump "$file" > "$work/dump")
want="$(cd "$work/church" && records)"

# A fresh copy of the church in $work/run.
fresh() { rm -rf "$work/run" && cp -a "$work/church" "$work/run"; }

# Runs `kovafile rebuild` under strace with the fault $2 ($1 names the case)
# in $work/run, then the checks: a failure naming the file and the cause $3,
# and, after a plain rebuild and check, no journal left and the records of
# the dump $4 (what the same run without the fault leaves).
try() {
  local name="$1" fault="$2" cause="$3" want_dump="$4" rc text journal next ok=1 why=()
  text="$(cd "$work/run" && strace -f -qq -o /dev/null -e "$fault" "$bin/kovafile" rebuild "$file" 2>&1)"
  rc=$?
  journal="$(stat -c %s "$work/run/MBR_KOVA.J" 2> /dev/null || echo none)"
  [ "$rc" -ne 0 ] || { ok=0; why+=("exit 0"); }
  [[ "$text" == *MBR_KOVA* && "$text" == *"$cause"* ]] || { ok=0; why+=("text"); }
  next="$(cd "$work/run" && "$bin/kovafile" rebuild "$file" 2>&1 && "$bin/kovafile" check "$file" 2>&1)" \
    || { ok=0; why+=("next run: ${next//$'\n'/ }"); }
  [ -s "$work/run/MBR_KOVA.J" ] && { ok=0; why+=("journal left"); }
  (cd "$work/run" && "$bin/kovafile" dump "$file" | cmp -s - "$want_dump") || { ok=0; why+=("records differ"); }
  local line="exit $rc, journal then $journal bytes: ${text//$'\n'/ }"
  if [ "$ok" = 1 ]; then echo "ok      $name: $line"
  else echo "FAILED  $name (${why[*]}): $line"; failures=$((failures + 1)); fi
}

for fault in "inject=rename,renameat,renameat2:error=EIO" "inject=fdatasync:error=EIO" "inject=fsync:error=EIO"; do
  fresh
  try "rebuild, $fault" "$fault" "Input/output error" "$work/dump"
done

# The import killed as it clears the journal of its tenth member: the
# record is written over, its original is in MBR_KOVA.J (the families'
# twenty changes come first).
fresh
(cd "$work/run" && strace -f -qq -o /dev/null -e inject=ftruncate:signal=KILL:when=30 \
  "$bin/roster" --import "$work/export" > /dev/null 2>&1) 2> /dev/null
if [ ! -s "$work/run/MBR_KOVA.J" ]; then
  echo "FAILED  the killed import left no journal in MBR_KOVA.J"
  exit 1
fi
cp -a "$work/run" "$work/killed"
# What an open with nothing failing makes of it, and which of its openings
# of a file is the journal's.
(cd "$work/run" && strace -f -qq -o "$work/trace" -e trace=openat "$bin/kovafile" rebuild "$file" > /dev/null 2>&1 &&
  "$bin/kovafile" dump "$file" > "$work/recovered")
first="$(grep -n 'MBR_KOVA\.J"' "$work/trace" | head -1 | cut -d: -f1)"
for n in -1 0 1 2 3; do
  rm -rf "$work/run" && cp -a "$work/killed" "$work/run"
  try "killed import, then openat EMFILE from the open $((first + n))" \
      "inject=openat:error=EMFILE:when=$((first + n))+" "Too many open files" "$work/recovered"
done
[ "$failures" = 0 ] || { echo "strace-faults: $failures cases failed"; exit 1; }
echo "strace-faults: every case passed"
