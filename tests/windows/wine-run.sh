#!/usr/bin/env bash
# Runs a 64-bit Windows program under Wine and stops the Wine server as soon
# as it ends, so nothing of Wine outlives the program (a simulator that runs
# this closes its serial ports next). Runs inside with-wine-prefix.sh, which
# names the loader and its server.
"${VELNOR_WINE64:?run inside tests/windows/with-wine-prefix.sh}" "$@"
status=$?
"${VELNOR_WINESERVER:?run inside tests/windows/with-wine-prefix.sh}" -k >/dev/null 2>&1 || true
exit $status
