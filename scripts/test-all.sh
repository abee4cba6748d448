#!/usr/bin/env bash
# The whole test suite on a fresh Debian machine: installs what is missing,
# builds the Linux library and both Windows DLLs, runs every test (the
# Windows end-to-end tests under Wine), then the sanitizer, valgrind and
# fuzzing runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all

jobs=$(nproc)
for preset in native win32 win64; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

for preset in native win32 win64; do
  echo "== test $preset"
  ctest --preset "$preset" -j 2
done

# Reliability: the native suite under ASan and UBSan, the end-to-end suite
# under valgrind, and a bounded run of every fuzzer.
echo "== sanitizers"
scripts/sanitize.sh
echo "== valgrind"
scripts/valgrind-e2e.sh
echo "== fuzz"
scripts/fuzz.sh 30
