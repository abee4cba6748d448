#!/usr/bin/env bash
# Times a sweep of 100 simulated network readers (10 silent, 10 refusing or
# never answering connect) against the slowest reader's own time and against
# asking them one after another; writes the table to build/bench-sweep.md
# and stdout. Builds the native tool and simulator first.
#   scripts/bench-sweep.sh [RUNS]     (default 3; about two minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/native
cmake --preset native >/dev/null
cmake --build --preset native --target velnor_cli velnor-sim >/dev/null
exec python3 bench/sweep_bench.py "$PWD/$build/tools/cli/velnor" "$PWD/$build/tools/sim/velnor-sim" \
  build/bench-sweep.md "${1:-3}"
