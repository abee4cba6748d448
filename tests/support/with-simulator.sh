#!/usr/bin/env bash
# Runs the simulator given as the first argument with the rest of the
# arguments, or reports the test as skipped (77) when it has not been built:
# Windows builds use the native build's simulator.
sim=$1
shift
if [ ! -x "$sim" ]; then
  echo "skipped: no simulator at $sim (build the native preset first)"
  exit 77
fi
exec "$sim" "$@"
