#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and replays their seeds and the
# inputs in fuzz/regressions/<target>/ (each once made a target fail) as CTest
# tests (workflow preset fuzz, build/fuzz), then runs the three targets side by side for SECONDS under AddressSanitizer
# and UndefinedBehaviorSanitizer, each starting from its seeds in
# fuzz/corpus/<target>/ and keeping what it finds in build/fuzz/corpus/<target>/
# (with comparison values as coverage and the reply bytes of
# fuzz/replies.dict as a dictionary).
# A crash, leak or failed check fails the script; its input is left in
# build/fuzz/artifacts/.
#   scripts/fuzz.sh [SECONDS]    seconds per target, default 30
#   scripts/fuzz.sh --seeds      rewrites fuzz/corpus/ from the reader model
#   scripts/fuzz.sh --planted [SECONDS [NAME ...]]
#                                plants each fault of fuzz/planted/ in a scratch
#                                copy of the sources and reports how fast the
#                                fuzzers find it (fuzz/planted_faults.sh)
# VELNOR_JOBS sets the build's parallel jobs (default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(command_replies usb_exchange network_reply)
build=build/fuzz

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing (scripts/install-deps.sh all)" >&2
  exit 1
fi
runtime_dir=$(clang++ --print-runtime-dir)
if ! ls "$runtime_dir"/libclang_rt.fuzzer*.a >/dev/null 2>&1; then
  echo "fuzz.sh: the libFuzzer runtime is missing from $runtime_dir (install libclang-rt-14-dev)" >&2
  exit 1
fi

if [ "${1:-}" = --planted ]; then
  shift
  exec fuzz/planted_faults.sh "$@"
fi

if [ "${1:-}" = --seeds ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "${VELNOR_JOBS:-$(nproc)}"
  for t in "${targets[@]}"; do rm -rf "fuzz/corpus/$t" && mkdir -p "fuzz/corpus/$t"; done
  "$build/fuzz/velnor_fuzz_seeds" fuzz/corpus
  exit 0
fi

seconds=${1:-30}
CMAKE_BUILD_PARALLEL_LEVEL=${VELNOR_JOBS:-$(nproc)} cmake --workflow --preset fuzz
mkdir -p "$build/artifacts"
summary=()
status=0
declare -A pid_of=()
# An interrupted run stops the fuzzers it started.
trap 'for pid in "${pid_of[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  echo "== $t: ${seconds} s"
  "$build/fuzz/velnor_fuzz_$t" "$build/corpus/$t" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -use_value_profile=1 -dict=fuzz/replies.dict -artifact_prefix="$build/artifacts/$t-" >"$build/fuzz-$t.log" 2>&1 &
  pid_of[$t]=$!
done
for t in "${targets[@]}"; do
  log="$build/fuzz-$t.log"
  if wait "${pid_of[$t]}"; then
    result=ok
  else
    result=FAILED
    status=1
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$log" >&2 || tail -20 "$log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  summary+=("$(printf '%-16s %-6s %12s runs %8s/s  corpus %5s' "$t" "$result" "${runs:-?}" "${rate:-?}" "$corpus")")
done
printf '%s\n' "${summary[@]}"
exit $status
