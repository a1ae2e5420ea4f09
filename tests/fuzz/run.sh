#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each one on its corpus.
#
#   run.sh --short [BUILD_DIR]        2,000 runs per target (make test)
#   run.sh --time SECONDS [BUILD_DIR] SECONDS per target (make stress)
#
# With --time the record-file target, the slowest a run, goes first and
# alone, in KOVA_FUZZ_WORKERS processes side by side (one a core by default)
# sharing one corpus; then the others together, in one process each. The
# sanitizers then keep no allocation and free stacks and a small quarantine
# (reports still name the faulty access; run the target on the saved input
# for the full report).
#
# New inputs found go to a scratch directory, not into the checked-in corpus;
# a crash leaves its input as BUILD_DIR/crash-* and fails the run. Prints one
# line per target with the executions done. Exit 77 when clang or its fuzzer
# runtime is missing (ctest counts that as skipped).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
mode="${1:---short}"
limit=()
jobs="$(nproc)"
case "$mode" in
  # Inside make test: other tests run beside it, so it builds with half the cores.
  --short) limit=(-runs=2000); jobs=$(( (jobs + 1) / 2 )); shift || true ;;
  --time) limit=(-max_total_time="$2"); shift 2 ;;
  *) echo "usage: run.sh --short|--time SECONDS [BUILD_DIR]" >&2; exit 2 ;;
esac
build="${1:-$src/build-fuzz}"

CXX="${KOVA_FUZZ_CXX:-$(command -v clang++ || true)}"
CC="${KOVA_FUZZ_CC:-$(command -v clang || true)}"
if [ -z "$CXX" ] || [ -z "$CC" ]; then
  echo "fuzz: clang not found, skipped"; exit 77
fi
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' > "$probe/p.cc"
if ! "$CXX" -fsanitize=fuzzer "$probe/p.cc" -o "$probe/p" >/dev/null 2>&1; then
  echo "fuzz: clang has no libFuzzer runtime here, skipped"; exit 77
fi

mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_COMPILER="$CC" \
    -DKOVA_FUZZ=ON -DKOVA_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" \
    > "$build/fuzz-configure.log" 2>&1 || { cat "$build/fuzz-configure.log"; exit 1; }
fi
cmake --build "$build" --target fuzz_all -j "$jobs" > "$build/fuzz-build.log" 2>&1 \
  || { tail -50 "$build/fuzz-build.log"; exit 1; }

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
workers=1
if [ "$mode" = --time ]; then workers="${KOVA_FUZZ_WORKERS:-$(nproc)}"; fi
# For the long runs: the stacks of every allocation and free cost the
# record-file target about a tenth of its executions, and a quarantine of
# 256 MiB (16 MiB too) a third more when its processes share the caches; 2 MiB
# still holds more than one input frees, so a use after free within an input
# is still caught (options given in ASAN_OPTIONS win: they come last).
fast_asan="malloc_context_size=0:quarantine_size_mb=2:$ASAN_OPTIONS"

# One target: on a copy of its corpus (what the fuzzer adds or shrinks stays
# out of the tree), its log in the build directory (with several processes,
# one log each beside it, fuzz_T.N.log).
run_one() {
  local exe="$1" t="${1##*/fuzz_}"
  local corpus="$here/corpus/$t" log="$build/fuzz_$t.log" scratch work n=1 ok=1
  scratch="$(mktemp -d)"
  work="$(mktemp -d)"
  cp -r "$corpus/." "$scratch/" 2>/dev/null || true
  [ "$t" = recfile ] && n="$workers"
  local spread=()
  # Its inputs are slow and their features many: the entropic schedule's
  # bookkeeping of them would cost about a quarter of its executions.
  [ "$n" -gt 1 ] && spread=(-jobs="$n" -workers="$n" -entropic=0)
  local start=$SECONDS
  local asan="$ASAN_OPTIONS"
  [ "$mode" = --time ] && asan="$fast_asan"
  (cd "$work" && ASAN_OPTIONS="$asan" KOVA_FUZZ_SEED_DIR="$scratch" "$exe" "${limit[@]}" "${spread[@]}" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "$scratch" > "$log" 2>&1) || ok=0
  # With several processes the main log repeats each one's log at its end:
  # the figures are taken from theirs alone.
  local logs=("$log") counted=("$log")
  if [ "$n" -gt 1 ]; then
    counted=()
    for j in "$work"/fuzz-*.log; do
      [ -f "$j" ] || continue
      local b="${j##*/fuzz-}"
      mv "$j" "$build/fuzz_$t.${b%.log}.log"
      logs+=("$build/fuzz_$t.${b%.log}.log")
      counted+=("$build/fuzz_$t.${b%.log}.log")
    done
  fi
  for c in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -f "$c" ] && { ok=0; mv "$c" "$build/"; }
  done
  if grep -q -E '^==[0-9]+== *ERROR|^SUMMARY:|wrong record' "${logs[@]}"; then ok=0; fi
  rm -rf "$scratch" "$work"
  local runs
  runs="$(grep -ho 'stat::number_of_executed_units: *[0-9]*' "${counted[@]}" /dev/null | awk '{s += $2} END {print s + 0}')"
  if [ "$ok" = 1 ]; then
    local took=$(( SECONDS - start > 0 ? SECONDS - start : 1 ))
    echo "fuzz $t: $runs executions in ${took} s ($(( runs / took )) a second, $n process(es)), no failure"
  else
    echo "fuzz $t: FAILED (log: $log)"
    grep -h -E 'ERROR|SUMMARY|runtime error|Test unit written|wrong record' "${logs[@]}" | head -10
    echo "  (for the whole report: $exe $build/crash-... with the default sanitizer options)"
    return 1
  fi
}

# Scratch files on a memory file system where there is one: syncs cost nothing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# The targets run side by side; each reports when it is done. With --time
# the record-file target runs first, alone, with the cores to itself.
failed=0
if [ "$mode" = --time ] && [ -x "$build/bin/fuzz_recfile" ]; then
  run_one "$build/bin/fuzz_recfile" || failed=1
fi
pids=()
for exe in "$build"/bin/fuzz_*; do
  [ "$mode" = --time ] && [ "${exe##*/}" = fuzz_recfile ] && continue
  run_one "$exe" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
