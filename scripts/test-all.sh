#!/usr/bin/env bash
# The whole test suite on a fresh Debian machine: installs what is missing,
# builds the Linux library and both Windows DLLs, and runs every test (the
# Windows end-to-end tests under Wine).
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
