#!/usr/bin/env bash
# Runs the link benchmarks (bench/) under the reader simulator and the USB
# stand-in, a few times over, and writes a short report of the medians and
# their spread to build/bench-report.md and stdout. Also reports the size of
# the 32-bit VELNOR.dll and the DLLs it imports, when the MinGW cross
# compiler is installed.
#
#   scripts/bench.sh [RUNS]          RUNS whole runs of the benchmark program (default 3)
#   scripts/bench.sh --wine          the poll lengths of the 64-bit VELNOR.dll under Wine
#
# Environment:
#   BENCH_BUILD_DIR   native build for the benchmarks (default build/bench)
#   BENCH_WIN32_DIR   win32 preset build for the size figure (default build/bench-win32)
#   BENCH_TCP         loopback address of the simulated TCP reader (default 127.0.0.30)
#   BENCH_REPORT      report file (default build/bench-report.md)
#   BENCH_ARGS        extra arguments for velnor_bench (e.g. --benchmark_filter=serial)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" = --wine ]; then
  # The Windows poll wait (a high-resolution timer, or Sleep) measured as a
  # Windows program sees it, against the native simulator's serial reader and
  # the stand-in USB library. Needs the native and win64 presets built.
  sim=build/native/tools/sim/velnor-sim
  bin=build/win64/bin
  cmake --build --preset win64 --target velnor_poll_length >&2
  [ -x "$sim" ] || { echo "bench: build the native preset first ($sim)" >&2; exit 1; }
  # The Wine loader the win64 build's tests use (its CMake setting VELNOR_WINE64).
  loader=$(sed -n 's/^VELNOR_WINE64:[A-Z]*=//p' build/win64/CMakeCache.txt)
  exec tests/windows/with-wine-prefix.sh "$loader" "$sim" -q --serial com3,mac=7 -- \
    tests/windows/wine-run.sh "$bin/velnor_poll_length.exe" 3 7 "${2:-100}"
fi

runs=${1:-3}
build=${BENCH_BUILD_DIR:-build/bench}
win32=${BENCH_WIN32_DIR:-build/bench-win32}
tcp=${BENCH_TCP:-127.0.0.30}
report=${BENCH_REPORT:-build/bench-report.md}
results=$build/results
case "$runs" in '' | *[!0-9]* | 0) echo "usage: $0 [RUNS]" >&2; exit 2 ;; esac

echo "== build (preset bench, $build)" >&2
# The native preset's build type, without the tests.
mkdir -p "$(dirname "$build")"
cmake --preset bench -B "$build" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" --target velnor_bench velnor-sim velnor_usb_standin >&2 || {
  echo "bench: velnor_bench could not be built (is libbenchmark-dev installed?)" >&2
  exit 1
}

dll=""
if command -v i686-w64-mingw32-g++ >/dev/null 2>&1; then
  echo "== build (win32 preset, $win32)" >&2
  if cmake --preset win32 -B "$win32" -DBUILD_TESTING=OFF >"$win32.configure.log" 2>&1 &&
    cmake --build "$win32" --target velnor >&2; then
    dll=$win32/bin/VELNOR.dll
  else
    echo "bench: the win32 build failed; no size figure" >&2
  fi
fi

mkdir -p "$results"
rm -f "$results"/run*.json "$results"/run*.log
export LD_LIBRARY_PATH="$root/$build/usb_standin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
for i in $(seq 1 "$runs"); do
  echo "== run $i of $runs" >&2
  # shellcheck disable=SC2086 # BENCH_ARGS is a list of words
  "$build/tools/sim/velnor-sim" -q --serial com3,mac=7 --tcp "$tcp",mac=30 -- \
    "$build/bench/velnor_bench" --velnor_tcp="$tcp" --benchmark_color=false \
    --benchmark_out="$results/run$i.json" --benchmark_out_format=json ${BENCH_ARGS:-} \
    >"$results/run$i.log" 2>&1 || { cat "$results/run$i.log" >&2; echo "bench: run $i failed" >&2; exit 1; }
done

machine_model=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
machine_cpus=$(nproc)
machine_kernel=$(uname -sr)
machine_date=$(date -u '+%Y-%m-%d %H:%M UTC')

stripped=""
imports=""
if [ -n "$dll" ]; then
  stripped=$(mktemp)
  i686-w64-mingw32-strip -o "$stripped" "$dll"
  imports=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^\s*DLL Name: *//p' | tr '\n' ' ')
fi

mkdir -p "$(dirname "$report")"
python3 scripts/bench_report.py "$results" "$runs" "$report" "$machine_model" "$machine_cpus" "$machine_kernel" \
  "$machine_date" "$dll" "$stripped" "$imports"
[ -n "$stripped" ] && rm -f "$stripped"
echo "bench: report in $report, raw results in $results" >&2
