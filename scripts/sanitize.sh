#!/usr/bin/env bash
# The whole native test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer: builds the asan preset in build/asan and runs
# every test there. The first error or leak stops the program it occurs in,
# and the test fails.
#   scripts/sanitize.sh [CTEST ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"

# Tests whose programs are built without the sanitizers but load the
# instrumented library (the Python binding's interpreter, the packaging
# test's consumers, the Windows README's examples built natively): they need
# the runtime preloaded, and their own leaks at exit are not the library's.
preloaded='^(bindings_python|packaging_install|windows_readme_examples)$'

status=0
ctest --preset asan -j 2 -E "$preloaded" "$@" || status=1
if ctest --preset asan -N -R "$preloaded" | grep -q 'Total Tests: [1-9]'; then
  LD_PRELOAD="$(gcc -print-file-name=libasan.so)" ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
    ctest --preset asan -R "$preloaded" "$@" || status=1
fi
exit $status
