#!/usr/bin/env bash
# Runs a command with a Wine prefix of its own: created and booted first,
# removed afterwards. Windows programs in the command run with
# /usr/lib/wine/wine64.
set -euo pipefail
prefix=$(mktemp -d "${TMPDIR:-/tmp}/velnor-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
"$@"
