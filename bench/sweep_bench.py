#!/usr/bin/env python3
"""Times a sweep of many network readers, some of them dead, against the
slowest reader's own time and against asking the readers one after another.

    sweep_bench.py VELNOR VELNOR_SIM REPORT [RUNS]

Starts the simulator with 100 network readers on free loopback addresses:
80 that answer, 10 that stay silent, 5 where connections are refused and 5
where connection attempts get no answer, the dead ones spread over the list.
Each figure is the median of RUNS runs (default 3); the report (Markdown) goes
to REPORT and standard output.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from simulator import Simulator  # noqa: E402

ALIVE, SILENT, REFUSING, UNANSWERED = 80, 10, 5, 5


def timed(command, folder):
    start = time.monotonic()
    subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    return time.monotonic() - start


def main():
    velnor, sim_program, report = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    args = []
    for i in range(ALIVE + SILENT):
        args += ["--tcp", f"auto,mac={i % 250 + 1}"]
    args += ["--refusing", "auto"] * REFUSING + ["--unanswered", "auto"] * UNANSWERED
    sim = Simulator([sim_program, *args])
    folder = tempfile.mkdtemp(prefix="velnor-sweep-bench-")
    try:
        tcp = sim.exports["VELNOR_SIM_TCP"].split(",")
        alive = [(address, i % 250 + 1) for i, address in enumerate(tcp[:ALIVE])]
        silent = [(address, (ALIVE + i) % 250 + 1) for i, address in enumerate(tcp[ALIVE:])]
        for address, _ in silent:
            sim.command(f"fault {address} silence count=all")
        dead = silent + [(a, 1) for a in sim.exports["VELNOR_SIM_REFUSING"].split(",")] + \
            [(a, 1) for a in sim.exports["VELNOR_SIM_UNANSWERED"].split(",")]
        # A dead reader every fifth line.
        readers = []
        for i in range(len(alive) + len(dead)):
            readers.append(dead.pop(0) if i % 5 == 4 and dead else alive.pop(0))
        path = os.path.join(folder, "readers.txt")
        with open(path, "w") as f:
            f.writelines(f"{address} {mac}\n" for address, mac in readers)

        def median(command):
            return statistics.median(timed(command, folder) for _ in range(runs))

        slowest = max(median([velnor, "sweep", address]) for address in
                      (silent[0][0], sim.exports["VELNOR_SIM_UNANSWERED"].split(",")[0]))
        rows = [
            ("the slowest reader alone (`velnor sweep ADDRESS`)", slowest),
            ("`velnor sweep readers.txt` (32 workers)", median([velnor, "sweep", path])),
            ("`velnor --workers 8 sweep readers.txt`", median([velnor, "--workers", "8", "sweep", path])),
            ("`velnor --workers 1 sweep readers.txt`", timed([velnor, "--workers", "1", "sweep", path], folder)),
        ]
        start = time.monotonic()
        for address, mac in readers:
            subprocess.run([velnor, "--route", f"{mac}={address}", "version", str(mac)], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        rows.append(("one `velnor --route MAC=ADDR version MAC` per reader, in turn", time.monotonic() - start))
    finally:
        sim.stop()
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)

    lines = [f"Sweep of {ALIVE + SILENT + REFUSING + UNANSWERED} simulated readers ({SILENT} silent, {REFUSING} "
             f"refusing, {UNANSWERED} never answering connect), {os.cpu_count()} processors, median of {runs} runs "
             "(the last two rows: one run):", "", "| How | Time |", "|---|---|"]
    lines += [f"| {how} | {seconds:.1f} s |" for how, seconds in rows]
    text = "\n".join(lines) + "\n"
    with open(report, "w") as f:
        f.write(text)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
