#!/usr/bin/env bash
# Runs a command with a Wine prefix of its own: created and booted first,
# removed afterwards, together with everything put in TMPDIR meanwhile.
#   with-wine-prefix.sh LOADER COMMAND [ARGS...]
# LOADER is Wine's 64-bit loader (CMake's VELNOR_WINE64). The prefix is booted
# with it, never with the `wine`/`wineboot` wrappers on PATH: where wine32 is
# installed they pick the 32-bit loader, which may not run on the machine.
# The command gets VELNOR_WINE64 (the loader) and VELNOR_WINESERVER (the
# server that loader starts) to run its Windows programs with, and stops
# with a clear message when the prefix cannot be made.
set -euo pipefail
loader=${1:?usage: with-wine-prefix.sh LOADER COMMAND [ARGS...]}
shift
if [ ! -x "$loader" ]; then
  echo "with-wine-prefix.sh: no Wine loader at $loader (install wine64, or point VELNOR_WINE64 at wine64)" >&2
  exit 1
fi
# Wine starts the wineserver beside its loader; the same one is told to wait
# and to stop here.
server=$(dirname "$loader")/wineserver
[ -x "$server" ] || server=wineserver
export VELNOR_WINE64=$loader VELNOR_WINESERVER=$server

# The prefix and a TMPDIR in one scratch folder. Wine's server keeps its
# socket in a folder of TMPDIR (wine-XXXXXX) that outlives it: here it goes
# with the scratch folder. No Mono or Gecko installer, and no menu builder,
# which would make desktop menu folders in the user's home.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velnor-wine.XXXXXX")
prefix=$scratch/prefix
mkdir "$scratch/tmp"
export WINEPREFIX=$prefix TMPDIR=$scratch/tmp WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  "$server" -k >/dev/null 2>&1 || true
  "$server" -w >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

boot_log=$scratch/wineboot.log
status=0
"$loader" wineboot -i >"$boot_log" 2>&1 || status=$?
"$server" -w >/dev/null 2>&1 || true
if [ ! -f "$prefix/system.reg" ] || [ ! -d "$prefix/dosdevices" ]; then
  echo "with-wine-prefix.sh: '$loader wineboot -i' did not make a Wine prefix (exit status $status);" \
       "its output follows" >&2
  cat "$boot_log" >&2
  exit 1
fi
rm -f "$boot_log"
# One server for every program of the command, kept until the cleanup stops
# it. A server that ends on its own, a moment after the last program, can
# drop the next program's connection as it goes ("wine client error:0:
# recvmsg: Connection reset by peer").
"$server" -p </dev/null >/dev/null 2>&1
"$@"
