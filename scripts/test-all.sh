#!/usr/bin/env bash
# The whole test suite on a fresh Debian machine: installs what is missing,
# then for Linux, 32-bit and 64-bit Windows configures, builds (warnings are
# errors) and runs every test (the Windows ones under Wine, the end-to-end
# suite once more under valgrind), then the 32-bit programs in an emulated
# PC, the native suite under the sanitizers and a bounded run of every fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all

# The Windows tests use the native build's simulator: native first.
for preset in native win32 win64; do
  echo "== $preset"
  cmake --workflow --preset "$preset"
done

echo "== win32 in an emulated PC"
scripts/test-win32-vm.sh

echo "== sanitizers"
scripts/sanitize.sh
echo "== fuzz"
scripts/fuzz.sh 30
