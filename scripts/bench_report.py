#!/usr/bin/env python3
"""The report of scripts/bench.sh: medians of the runs' ratios, CPU figures and
the DLL's size, as markdown on stdout and in the report file.

  bench_report.py RESULTS RUNS REPORT MODEL CPUS KERNEL DATE DLL STRIPPED IMPORTS
"""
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

if "lock/UncontendedCall" in bench:
    call = med("lock/UncontendedCall", "call_ns")
    line = f"7. A call with its lock uncontended (InitIPList: the lock and two stores): {call:.1f} ns (median)"
    if "network/ReadBlock" in bench:
        cheapest = med("network/ReadBlock", "value_ms") * 1e6
        line += f", {100 * call / cheapest:.3f}% of the cheapest exchange (network ReadBlock, {cheapest / 1e3:.1f} us)"
    out.append(line + ".\n")

if any(n in bench for n in ("serial/SilentReader", "serial/SilentRun", "serial/AfterALateReply")):
    out.append("8. Serial calls that get no whole reply, and the wait for their late reply:\n")
    out.append("| Figure | Value ms | Against | Ratio |")
    out.append("|---|---|---|---|")
    if "serial/SilentReader" in bench:
        out.append(f"| ReadBlock after ReadBlock, reader silent | {ms(med('serial/SilentReader', 'value_ms'))} | "
                   f"{ms(med('serial/SilentReader', 'floor_ms'))} (its budget: 40 sleeps) | "
                   f"{med('serial/SilentReader', 'ratio'):.3f} |")
    if "serial/SilentRun" in bench:
        out.append(f"| ReadManyBlock of one block, reader silent (11 attempts) | "
                   f"{ms(med('serial/SilentRun', 'run_ms'))} | | |")
    if "serial/AfterALateReply" in bench:
        out.append(f"| ReadBlock after one whose reply came 500 ms after its request | "
                   f"{ms(med('serial/AfterALateReply', 'value_ms'))} | "
                   f"{ms(med('serial/AfterALateReply', 'floor_ms'))} (after a success) | "
                   f"{med('serial/AfterALateReply', 'ratio'):.3f} |")
    out.append("")
contended = [n for n in bench if n.startswith("lock/Contended")]
if contended:
    out.append("9. Calls from several threads at once, each thread calling in a loop: calls per second of "
               "them all in the run whose median is the median of the runs, and the spread of that run's "
               "samples (InitIPList is the lock alone):\n")
    out.append("| Calls | Threads | Calls per second | p10-p90 |")
    out.append("|---|---|---|---|")
    kinds = {"lock/ContendedEmptyCalls": "InitIPList", "lock/ContendedExchanges": "network ReadBlock, loopback",
             "lock/ContendedSerialExchanges": "serial ReadBlock"}
    for name in contended:
        kind, threads = name.split("/threads:")
        mid = sorted(bench[name], key=lambda r: r["calls_per_s"])[(len(bench[name]) - 1) // 2]
        out.append(f"| {kinds.get(kind, kind)} | {threads} | {mid['calls_per_s']:.0f} | "
                   f"{mid['calls_per_s_p10']:.0f}-{mid['calls_per_s_p90']:.0f} |")
    out.append("")
if "lock/CallBesideRuns" in bench:
    name = "lock/CallBesideRuns"
    out.append(f"10. A single SetLED beside a worker reading runs of 8 serial blocks in a loop (a run "
               f"{med(name, 'run_ms'):.0f} ms): wait {med(name, 'wait_ms'):.0f} ms at the median, "
               f"{med(name, 'wait_p90_ms'):.0f} ms p90, {max(r['wait_max_ms'] for r in bench[name]):.0f} ms at "
               f"worst over the runs; runs that ended during one call: {med(name, 'runs_waited_mean'):.2f} on "
               f"average, {max(r['runs_waited_max'] for r in bench[name]):.0f} at most.\n")

text = "\n".join(out) + "\n"
with open(report, "w") as f:
    f.write(text)
sys.stdout.write(text)
