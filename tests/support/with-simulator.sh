#!/usr/bin/env bash
# Runs a test command under the reader simulator:
#   with-simulator.sh SIMULATOR ARGS... -- COMMAND ARGS...
# The simulator's network readers take free addresses as it starts (--tcp
# auto), so that any number of test runs go on side by side; it exports them
# as VELNOR_SIM_TCP, comma-separated, and "@TCP@" in the command's arguments
# stands for the first one. Windows builds use the native build's
# simulator: where it has not been built, the test fails and says so.
set -euo pipefail
if [ "${1:-}" = --inside ]; then
  # Run by the simulator, which has exported the addresses.
  shift
  first=${VELNOR_SIM_TCP:-}
  first=${first%%,*}
  command=()
  for arg in "$@"; do command+=("${arg//@TCP@/$first}"); done
  exec "${command[@]}"
fi

sim=$1
shift
if [ ! -x "$sim" ]; then
  echo "FAIL: no simulator at $sim: build the native preset first" \
    "(cmake --preset native && cmake --build --preset native), or name another native build tree in" \
    "VELNOR_NATIVE_BUILD_DIR" >&2
  exit 1
fi
simulator_args=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  simulator_args+=("$1")
  shift
done
shift
exec "$sim" "${simulator_args[@]}" -- "${BASH_SOURCE[0]}" --inside "$@"
