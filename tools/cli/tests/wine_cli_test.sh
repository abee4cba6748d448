#!/bin/sh
# Runs the CLI tests on velnor.exe under Wine, inside the Wine prefix that
# tests/windows/with-wine-prefix.sh made: the native simulator with COM3 and
# a network reader, the test driver inside.
#   with-wine-prefix.sh LOADER wine_cli_test.sh VELNOR_SIM PYTHON CLI_TEST
# Exits 77 (skipped) when the native simulator has not been built.
sim=$1
shift
if [ ! -x "$sim" ]; then
  echo "skipped: no native simulator at $sim (build the native preset first)"
  exit 77
fi
exec "$sim" -q --serial com3 --tcp "${VELNOR_CLI_TCP:?}",mac=20 -- "$@"
