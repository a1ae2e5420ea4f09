#!/usr/bin/env bash
# The long reliability runs (make stress). Each stage runs side by side with
# the others and writes its log under the build directory; the summary at the
# end gives the figures. Exit status 0 only when every stage passed.
#
#   crash   10,000 SIGKILLs across seven kinds of file (plain build), and
#           1,000 into rebuilds of the keys
#   power   50,000 simulated power losses across the same kinds (plain build;
#           a third of them during a sync, where the file being synced
#           keeps each page whole, absent or torn at a sector), 3,000
#           through Donations' postings and 1,000 through the initializer's
#           creation sequence, and 4,000 batch sessions with their worker
#           threads running, most of them cut short (some during the
#           close's syncs), and 2,000 into rebuilds of the keys (a quarter
#           during a sync)
#   damage  damaged data, key and memo files, and a bulk load past the page
#           cache, under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz    each libFuzzer target for a few minutes (clang build), first and
#           alone: the record-file target in one process a core, then the
#           others side by side
#   storm   random keys into dataseed and kovamenu in tmux, a minute each
#   strace-faults  failing renames, syncs and opens injected into kovafile
#           with strace (strace_faults.sh; skipped without strace)
#   package the Debian package (make deb, lintian) installed on this machine
#           and removed again (as root; skipped otherwise)
#
# Sizes can be changed: KOVA_STRESS_KILLS (10000), KOVA_STRESS_LOSSES (50000),
# KOVA_STRESS_DAMAGE (20000), KOVA_STRESS_GIFTS_LOSSES (1000 in each of three runs),
# KOVA_STRESS_CREATION_LOSSES (1000), KOVA_STRESS_THREAD_LOSSES (4000 rounds),
# KOVA_STRESS_REBUILD_KILLS (1000), KOVA_STRESS_REBUILD_LOSSES (2000),
# KOVA_STRESS_FUZZ_SECONDS (150), KOVA_STRESS_STORM_SECONDS (60),
# KOVA_STRESS_SEED (1).
set -uo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
plain="$src/build-stress"
asan="$src/build-asan"
logs="$plain/stress-logs"
kills="${KOVA_STRESS_KILLS:-10000}"
losses="${KOVA_STRESS_LOSSES:-50000}"
damage="${KOVA_STRESS_DAMAGE:-20000}"
gifts_losses="${KOVA_STRESS_GIFTS_LOSSES:-1000}"
creation_losses="${KOVA_STRESS_CREATION_LOSSES:-1000}"
thread_losses="${KOVA_STRESS_THREAD_LOSSES:-4000}"
rebuild_kills="${KOVA_STRESS_REBUILD_KILLS:-1000}"
rebuild_losses="${KOVA_STRESS_REBUILD_LOSSES:-2000}"
fuzz_seconds="${KOVA_STRESS_FUZZ_SECONDS:-150}"
storm_seconds="${KOVA_STRESS_STORM_SECONDS:-60}"
export KOVA_STRESS_SEED="${KOVA_STRESS_SEED:-1}"
jobs="$(nproc)"

build() {  # dir, extra cmake flags...
  local dir="$1"; shift
  [ -f "$dir/build.ninja" ] || cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" \
      > "$dir/stress-configure.log" 2>&1 || { cat "$dir/stress-configure.log"; return 1; }
  cmake --build "$dir" --target stress_tests gifts_tests dataseed_tests dataseed kovamenu kovafile demo1 roster -j "$jobs" > "$dir/stress-build.log" 2>&1 \
      || { tail -40 "$dir/stress-build.log"; return 1; }
}

mkdir -p "$plain" "$asan"
echo "stress: building (plain and sanitized)"
build "$plain" || exit 1
build "$asan" -DKOVA_SANITIZE=ON || exit 1
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

pids=()
names=()
start() {  # name, command...
  local name="$1"; shift
  ( "$@" > "$logs/$name.log" 2>&1 ) &
  pids+=($!)
  names+=("$name")
}

echo "stress: fuzz (${fuzz_seconds}s for the record-file target alone, then ${fuzz_seconds}s for the others)"
fuzz_failed=0
bash "$src/tests/fuzz/run.sh" --time "$fuzz_seconds" > "$logs/fuzz.log" 2>&1 || fuzz_failed=1

echo "stress: crash ($kills kills), damage ($damage files), storm (${storm_seconds}s a program)"
for kind in members members_batch members_held control users appointments visits; do
  start "crash-$kind" env KOVA_STRESS_KILLS="$kills" "$plain/bin/stress_tests" \
      --gtest_filter="Kinds/CrashTest.*/$kind"
done
for kind in members members_batch members_held control control_held users appointments visits; do
  start "power-$kind" env KOVA_STRESS_LOSSES="$losses" "$plain/bin/stress_tests" \
      --gtest_filter="Kinds/PowerLossTest.*/$kind"
done
# Rebuilds of the keys killed, and cut by the power going, at any point.
start "crash-rebuild" env KOVA_STRESS_REBUILD_KILLS="$rebuild_kills" "$plain/bin/stress_tests" \
    --gtest_filter="RebuildCut.Killed*"
start "power-rebuild" env KOVA_STRESS_REBUILD_LOSSES="$rebuild_losses" "$plain/bin/stress_tests" \
    --gtest_filter="RebuildCut.ThePower*"
# Batch sessions with the worker threads running, the power cut at any thread's write.
start "power-members_threads" env KOVA_STRESS_THREAD_LOSSES="$thread_losses" "$plain/bin/stress_tests" \
    --gtest_filter="PowerLossThreads.*"
for kind in members control appointments visits; do
  start "damage-$kind" env KOVA_DAMAGE_CASES="$damage" "$asan/bin/stress_tests" \
      --gtest_filter="Kinds/DamageTest.*/$kind"
done
# Donations: postings killed at random instants, 5,000 kills in five runs.
for part in 1 2 3 4 5; do
  start "gifts-crash-$part" env KOVA_GIFTS_KILLS=1000 KOVA_GIFTS_SEED="$part" "$plain/bin/gifts_tests" \
      --gtest_filter="PostingCrash.*"
done
# Donations: postings, corrections and retotals through power losses, in three runs.
for part in 1 2 3; do
  start "gifts-power-$part" env KOVA_GIFTS_LOSSES="$gifts_losses" KOVA_GIFTS_SEED="$part" "$plain/bin/gifts_tests" \
      --gtest_filter="PostingPowerLoss.*"
done
# The initializer's creation sequence through power losses.
start "creation-power" env KOVA_CREATION_LOSSES="$creation_losses" "$plain/bin/dataseed_tests" \
    --gtest_filter="CreationPowerLoss.*"
start "bulk" env KOVA_BULK_RECORDS=200000 "$asan/bin/stress_tests" --gtest_filter="BulkLoad.*"
start "strace-faults" bash "$src/tests/stress/strace_faults.sh" "$plain/bin"
start "storm-dataseed" env KOVA_STORM_SECONDS="$storm_seconds" "$plain/bin/stress_tests" \
    --gtest_filter="Storm.Dataseed*"
start "storm-kovamenu" env KOVA_STORM_SECONDS="$storm_seconds" "$plain/bin/stress_tests" \
    --gtest_filter="Storm.Kovamenu*"

# The Debian package installed on this machine itself and removed (as root);
# KOVA_STRESS_PACKAGE=0 leaves it out on a machine others are testing on
# (while it is installed, its programs are on their PATH).
[ "${KOVA_STRESS_PACKAGE:-1}" = 0 ] || start "package" bash -c "bash '$src/packaging/make-deb.sh' '$src/build-deb' $jobs &&
  KOVA_PACKAGE_TEST=system bash '$src/packaging/package-test.sh' '$src/build-deb' build &&
  KOVA_PACKAGE_TEST=system bash '$src/packaging/package-test.sh' '$src/build-deb' install"

failed=()
[ "$fuzz_failed" = 0 ] || failed+=(fuzz)
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done

echo
echo "stress: summary (logs in $logs)"
grep -h '^\[ crash ' "$logs"/crash-*.log
total_kills="$(grep -ho 'kills survived: [0-9]*' "$logs"/crash-*.log | awk '{s += $3} END {print s + 0}')"
echo "kills survived: $total_kills"
grep -h 'kills, .* journal to finish' "$logs"/gifts-crash-*.log
grep -h '^\[ gifts power ' "$logs"/gifts-power-*.log
grep -h '^\[ creation power ' "$logs"/creation-power.log
grep -h '^\[ power ' "$logs"/power-*.log
total_losses="$(grep -ho 'losses: [0-9]*' "$logs"/power-*.log | awk '{s += $2} END {print s + 0}')"
echo "power losses survived: $total_losses"
grep -h '^\[ damage ' "$logs"/damage-*.log
total_damage="$(grep -ho 'damaged files tried: [0-9]*' "$logs"/damage-*.log | awk '{s += $4} END {print s + 0}')"
echo "damaged files tried: $total_damage"
grep -h '^fuzz ' "$logs/fuzz.log"
grep -h '^\[ storm ' "$logs"/storm-*.log
grep -h -E '^\[ +(OK|FAILED|SKIPPED) +\] BulkLoad' "$logs/bulk.log"
grep -h '^strace-faults' "$logs/strace-faults.log"
if [ ${#failed[@]} -gt 0 ]; then
  echo "stress: FAILED: ${failed[*]}"
  for n in "${failed[@]}"; do
    echo "--- $n"
    grep -h -E 'Failure|FAILED|ERROR|runtime error|wrong record|Expected|Which is|hang|signal' "$logs/$n.log" | head -12
  done
  exit 1
fi
echo "stress: every stage passed"
