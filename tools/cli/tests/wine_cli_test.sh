#!/bin/sh
# Runs the CLI tests on velnor.exe under Wine: a Wine prefix of its own, the
# native simulator with COM3 and a network reader, the test driver inside.
#   wine_cli_test.sh WITH_WINE_PREFIX VELNOR_SIM PYTHON CLI_TEST
# Exits 77 (skipped) when the native simulator has not been built.
runner=$1
sim=$2
shift 2
if [ ! -x "$sim" ]; then
  echo "skipped: no native simulator at $sim (build the native preset first)"
  exit 77
fi
exec "$runner" "$sim" -q --serial com3 --tcp "${VELNOR_CLI_TCP:?}",mac=20 -- "$@"
