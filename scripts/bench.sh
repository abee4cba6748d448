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
  exec tests/windows/with-wine-prefix.sh "$sim" -q --serial com3,mac=7 -- \
    tests/windows/wine-run.sh "$bin/velnor_poll_length.exe" 3 7 "${2:-100}"
fi

runs=${1:-3}
build=${BENCH_BUILD_DIR:-build/bench}
win32=${BENCH_WIN32_DIR:-build/bench-win32}
tcp=${BENCH_TCP:-127.0.0.30}
report=${BENCH_REPORT:-build/bench-report.md}
results=$build/results
case "$runs" in '' | *[!0-9]* | 0) echo "usage: $0 [RUNS]" >&2; exit 2 ;; esac

echo "== build (native, $build)" >&2
# The same build type as the native preset; tests are not needed here.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DVELNOR_BUILD_BENCHMARKS=ON >"$build.configure.log" 2>&1 ||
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
python3 - "$results" "$runs" "$report" "$machine_model" "$machine_cpus" "$machine_kernel" \
  "$machine_date" "$dll" "$stripped" "$imports" <<'EOF'
import glob, json, os, statistics, sys

results, runs, report, model, cpus, kernel, date, dll, stripped, imports = sys.argv[1:11]

# name -> list of counter dicts, one per run
bench = {}
for path in sorted(glob.glob(os.path.join(results, "run*.json"))):
    with open(path) as f:
        data = json.load(f)
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"bench: {b['name']} failed: {b.get('error_message')}")
        name = b["name"].split("/iterations:")[0]
        bench.setdefault(name, []).append(b)

def med(name, key):
    return statistics.median(r[key] for r in bench[name])

def spread(name, key):
    values = [r[key] for r in bench[name]]
    return min(values), max(values)

def ms(x):
    return f"{x:.3f}" if x < 1 else f"{x:.2f}" if x < 100 else f"{x:.0f}"

ratio_rows = [
    ("1. Serial ReadBlock vs two 10 ms polls", "serial/ReadBlock"),
    ("2. Network ReadBlock vs minimal socket exchange", "network/ReadBlock"),
    ("3. USB ReadBlock, stand-in latency 0 ms, vs one poll", "usb/ReadBlock/latency_ms:0"),
]
latency = [n for n in bench if n.startswith("usb/ReadBlock/latency_ms:") and not n.endswith(":0")]
for n in latency:
    ms_ = n.rsplit(":", 1)[1]
    ratio_rows.append((f"3. USB ReadBlock, stand-in latency {ms_} ms, vs first poll after it", n))
ratio_rows += [
    ("4. Serial ReadManyBlock 242 vs 242 x ReadBlock in a loop", "serial/ReadManyBlock242"),
    ("4. Network ReadManyBlock 242 vs 242 x ReadBlock in a loop", "network/ReadManyBlock242"),
    ("4. USB ReadManyBlock 242 vs 242 x ReadBlock in a loop", "usb/ReadManyBlock242"),
]

out = []
out.append("# VELNOR link benchmarks\n")
out.append(f"Machine: {model}, {cpus} CPUs, {kernel}; {date}. "
           f"{runs} runs of bench/velnor_bench under velnor-sim. Each run takes the "
           "median of many samples of the value and of its floor, interleaved; the row "
           "shows the run whose ratio is the median of the runs. Range: lowest and "
           "highest ratio over the runs. p10-p90: spread of the value's samples in "
           "that run.\n")
out.append("| Figure | Value ms | Floor ms | Ratio | Range over runs | Value p10-p90 ms | Target | Met |")
out.append("|---|---|---|---|---|---|---|---|")
for label, name in ratio_rows:
    if name not in bench:
        continue
    lo, hi = spread(name, "ratio")
    target = bench[name][0].get("target", 0)
    # The run with the median ratio (the lower middle one for an even count).
    mid = sorted(bench[name], key=lambda r: r["ratio"])[(len(bench[name]) - 1) // 2]
    ratio = mid["ratio"]
    met = "yes" if ratio <= target else "**no**"
    out.append(f"| {label} | {ms(mid['value_ms'])} | {ms(mid['floor_ms'])} | "
               f"{ratio:.3f} | {lo:.3f}-{hi:.3f} | {ms(mid['value_p10_ms'])}-{ms(mid['value_p90_ms'])} | "
               f"<= {target:.2f} | {met} |")
if "serial/ReadBlock" in bench:
    out.append(f"\nOne real 10 ms sleep: {med('serial/ReadBlock', 'sleep10_ms'):.3f} ms (median).\n")

cpu_rows = [("Serial, reader 300 ms late", "serial/SlowReader"),
            ("Network, reader 300 ms late", "network/SlowReader"),
            ("USB, stand-in latency 300 ms", "usb/SlowReader")]
if any(n in bench for _, n in cpu_rows):
    out.append("5. Processor time per exchange while waiting on a slow reader "
               "(process CPU, user + system):\n")
    out.append("| Link | Wall ms | CPU ms | CPU % of wall | Bare sleeps: count, CPU ms | Target | Met |")
    out.append("|---|---|---|---|---|---|---|")
    for label, name in cpu_rows:
        if name not in bench:
            continue
        pct = med(name, "cpu_pct")
        sleeps = (f"{int(med(name, 'sleeps'))}, {med(name, 'cpu_sleeps_ms'):.3f}"
                  if "sleeps" in bench[name][0] else "-")
        out.append(f"| {label} | {ms(med(name, 'wall_ms'))} | {med(name, 'cpu_ms'):.3f} | "
                   f"{pct:.2f} | {sleeps} | <= 1% | {'yes' if pct <= 1.0 else '**no**'} |")
    out.append("")

if dll:
    size = os.path.getsize(dll)
    ssize = os.path.getsize(stripped)
    out.append("6. Size of the i686 VELNOR.dll (win32 preset, MinSizeRel):\n")
    out.append("| File | Bytes | Stripped bytes | Imported DLLs |")
    out.append("|---|---|---|---|")
    out.append(f"| {dll} | {size} | {ssize} | {imports.strip()} |")
    out.append("")

text = "\n".join(out) + "\n"
with open(report, "w") as f:
    f.write(text)
sys.stdout.write(text)
EOF
[ -n "$stripped" ] && rm -f "$stripped"
echo "bench: report in $report, raw results in $results" >&2
