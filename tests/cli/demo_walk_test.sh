#!/usr/bin/env bash
# The walk of scripts/demo.sh against the simulator, with this build's velnor:
# every step must run, and the only failures are the ones the walk shows on
# purpose (the refused write to a locked block on each reader, a sweep with
# an address where nothing listens, the wrong machine number over the
# network, no reply, a port that cannot be opened, a bad argument).
#   demo_walk_test.sh VELNOR_SIM SOURCE_DIR CLI_DIR
set -euo pipefail
sim=$1 source=$2
export VELNOR_DEMO_CLI_DIR=$3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$sim" -q --serial com3 --tcp auto,mac=20 --refusing auto -- "$source/scripts/demo.sh" --walk >"$out" 2>&1 || {
  cat "$out"
  echo "FAIL: the walk stopped"
  exit 1
}
cat "$out"
statuses=$(sed -n 's/^(exit status \([0-9]*\))$/\1/p' "$out" | tr '\n' ' ')
expected="4 4 3 3 2 1 64 "
if [ "$statuses" != "$expected" ]; then
  echo "FAIL: exit statuses of the steps: '$statuses', expected '$expected'"
  exit 1
fi
for words in "velnor --version" "machine 20:" "cannot open serial port 999" "Hello over COM3!" "Hello over TCP!" \
  "why: connected to" "answers on 255 as machine 20: use --route 20=" "nothing listening on" "> machine 20: read block 0"; do
  grep -qF -- "$words" "$out" || { echo "FAIL: the walk does not show '$words'"; exit 1; }
done
echo "demo walk: every step ran"
