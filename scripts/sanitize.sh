#!/usr/bin/env bash
# The whole native test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer: the workflow preset asan builds build/asan and
# runs every test there, with the sanitizers' options from its test preset.
# The first error or leak stops the program it occurs in, and the test fails.
# Programs built without the sanitizers that load the library get the runtime
# preloaded (velnor_preload_sanitizer_runtime in cmake/VelnorTesting.cmake).
#   scripts/sanitize.sh          the workflow
#   scripts/sanitize.sh ARGS...  the tests again with ctest ARGS (e.g. -R e2e)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  exec cmake --workflow --preset asan
fi
cmake --preset asan >/dev/null
cmake --build --preset asan
exec ctest --preset asan "$@"
