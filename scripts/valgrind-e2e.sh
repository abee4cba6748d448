#!/usr/bin/env bash
# The end-to-end tests once under valgrind memcheck: any memory error or leak
# (definite, indirect or possible) fails. Runs the CTest tests of the native
# build whose command runs velnor_e2e_tests, with valgrind put in front of
# that program inside whatever runs it (the simulator); until that program is
# built, the reliability programs and the unit tests instead.
#   scripts/valgrind-e2e.sh [BUILD_DIR [PROGRAM_REGEX]]
# BUILD_DIR defaults to build/native (built here if needed); PROGRAM_REGEX
# chooses other test programs by file name, e.g. 'velnor_.*_tests'.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
programs=${2:-}

if [ "$build" = build/native ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$(nproc)"
fi
if [ -z "$programs" ]; then
  if [ -x "$build/tests/e2e/velnor_e2e_tests" ]; then
    programs='velnor_e2e_tests'
  else
    programs='velnor_(hostile|long_run|argument_abuse|unit)_tests'
  fi
fi

valgrind_args=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
               '--show-leak-kinds=definite,indirect,possible'
               '--errors-for-leak-kinds=definite,indirect,possible'
               --track-fds=no --num-callers=30)

# Each test's command, environment and folder, as CTest has them, in a file of
# this run's own.
listing=$(mktemp "${TMPDIR:-/tmp}/velnor-valgrind-tests.XXXXXX")
trap 'rm -f "$listing"' EXIT
ctest --test-dir "$build" --show-only=json-v1 >"$listing"
python3 scripts/valgrind_tests.py "$listing" "$programs" "${valgrind_args[@]}"
