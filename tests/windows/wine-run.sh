#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine and stops the Wine server as soon
# as it ends, so nothing of Wine outlives the program (a simulator that runs
# this closes its serial ports next).
"${VELNOR_WINE64:-/usr/lib/wine/wine64}" "$@"
status=$?
wineserver -k >/dev/null 2>&1 || true
exit $status
