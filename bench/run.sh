#!/usr/bin/env bash
# make bench: builds with optimisation in build-bench and runs the benchmarks.
# First what the main menu costs the terminal, then the sample church at its
# largest and the check of its files, then the record-file engine beside
# SQLite, LMDB and RocksDB (those two where their libraries are installed)
# and the machine's limits at N = 100,000 and 1,000,000; the last lines
# printed are the ratios at N = 1,000,000. Arguments are passed to
# recfile_bench (e.g. --n 100000 for a quick run, --runs 3 for medians,
# --scale for the per-record table up to 10,000,000 records).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$src/build-bench"
mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$build/bench-configure.log" 2>&1 \
    || { cat "$build/bench-configure.log"; exit 1; }
fi
cmake --build "$build" --target recfile_bench screen_bench sample_bench roster_bench gifts_bench browse_bench -j "$(nproc)" > "$build/bench-build.log" 2>&1 \
  || { tail -40 "$build/bench-build.log"; exit 1; }
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), $(uname -sr)"
grep -m1 'model name' /proc/cpuinfo | sed 's/.*: /cpu: /' || true
echo
"$build/bin/screen_bench"
echo
# The sample church at its largest (32,767 families; SAMPLE_FAMILIES=N for
# another size), then the check of its files.
"$build/bin/sample_bench" --dir "$build/sample-bench-work" --families "${SAMPLE_FAMILIES:-32767}"
rm -rf "$build/sample-bench-work"
echo
# The work files go beside the build, on the same disk as the project.
"$build/bin/roster_bench" --dir "$build/roster-bench-work"
echo
# Donations: posting 20,000 gifts, then statements for 10,000 givers
# (GIFTS_BENCH_GIFTS=N for another count: posting syncs every record, so
# the 100,000 of the figures in docs/performance.md take about half an hour).
"$build/bin/gifts_bench" --dir "$build/gifts-bench-work" --gifts "${GIFTS_BENCH_GIFTS:-20000}"
echo
# A browse list over a member file of 1,000,000 (and of 100,000) records.
"$build/bin/browse_bench" --dir "$build/browse-bench-work"
echo
"$build/bin/recfile_bench" --dir "$build/bench-work" "$@"
