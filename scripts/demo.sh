#!/usr/bin/env bash
# Demo: builds the library, the velnor program and the reader simulator, starts
# a simulated serial reader (COM3 on a pty, machine number 1) and a network
# reader (TCP 127.0.0.2:5010, machine number 20), and walks the program through
# every operation over both, printing what each step does, the command and its
# output. The simulator runs the walk and stops with it. While it builds, one
# line shows how far the build is; if the build fails, its errors are shown.
#   scripts/demo.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native
demo_address=127.0.0.2

# One step: what it does, the command as typed, its output, and the exit
# status when it is not 0.
step() {
  local what=$1
  shift
  local shown="" arg
  for arg in "$@"; do
    case $arg in
      *' '*) shown+=" \"$arg\"" ;;
      *) shown+=" $arg" ;;
    esac
  done
  printf '\n# %s\n$ velnor%s\n' "$what" "$shown"
  local status=0
  velnor "$@" 2>&1 || status=$?
  [ $status -eq 0 ] || printf '(exit status %d)\n' "$status"
}

# A dump is 61 rows; the transcript shows the first few.
dump_step() {
  local what=$1
  shift
  printf '\n# %s\n$ velnor %s | head -n 5\n' "$what" "$*"
  local table
  table=$(velnor "$@")
  head -n 5 <<<"$table"
  printf '... (%d rows in all)\n' "$(($(wc -l <<<"$table") - 1))"
}

# Hex of a text, padded with zero bytes to whole 4-byte blocks.
text_hex() {
  local hex
  hex=$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')
  while [ $((${#hex} % 8)) -ne 0 ]; do hex+=00; done
  printf '%s' "$hex"
}

walk_reader() {
  local title=$1 mac=$2 text=$3
  shift 3
  local link=("$@")
  printf '\n=== %s\n' "$title"
  step "Read the reader's version text" "${link[@]}" version "$mac"
  step "LED and automatic reading on, the other two off: the switches travel together" \
    "${link[@]}" switches "$mac" led autoread
  step "One switch alone says what went with it" "${link[@]}" bell "$mac" on
  step "Set register 1 to 4" "${link[@]}" reg "$mac" 1 4
  step "List the identifiers of the tags in the field" "${link[@]}" uids "$mac"
  step "The same for a script: JSON" --json "${link[@]}" uids "$mac"
  step "Write one block (4 bytes, hex)" "${link[@]}" write "$mac" 8 "56 45 4C 4E"
  step "Read it back" "${link[@]}" read "$mac" 8
  step "Write \"$text\" over blocks 0 to 3" "${link[@]}" write-range "$mac" 0 "$(text_hex "$text")"
  step "Read blocks 0 to 5 as a table" "${link[@]}" read-range "$mac" 0 6
  step "Lock block 8 (--yes: no question); writing it is refused now (result 4)" \
    "${link[@]}" --yes lock "$mac" 8 + write "$mac" 8 00000000
  dump_step "Dump the whole tag: blocks 0 to 243" "${link[@]}" dump "$mac"
  step "Reset the reader's network interface" "${link[@]}" reset-net "$mac"
}

walk() {
  # The simulator that runs the walk says where its readers are.
  local address=${VELNOR_SIM_TCP:?the walk runs under velnor-sim}
  local net=(--route "20=$address")
  echo "velnor demo: simulated readers on COM3 ($VELNOR_COM3) and $address:5010"
  step "The tool's version and the library it runs with" --version
  walk_reader "the serial reader, machine number 1" 1 "Hello over COM3!" --port 3
  step "Renumber the serial reader 1 -> 5, ask who answers, and back" \
    --port 3 set-mac 1 5 + get-mac + set-mac 5 1
  walk_reader "the network reader, machine number 20" 20 "Hello over TCP!" "${net[@]}"
  step "Renumber the network reader 20 -> 21 (routes go by machine number)" \
    "${net[@]}" set-mac 20 21
  step "Ask machine number 255 who answers: needs a route of its own" \
    --route "255=$address" get-mac
  step "And back to 20" --route "21=$address" set-mac 21 20
  step "The tags in front of both readers at once, each list under its reader" \
    --port 3 --route "20=$address" uids 1 20
  printf '\n=== Finding readers and telling why one does not answer\n'
  step "Every request and reply, decoded" --trace "${net[@]}" read 20 0
  step "Who answers on the serial line (machine numbers 0 to 3)" --port 3 scan 0-3
  step "Many network readers at once: here the reader and an address where nothing listens (result 3)" \
    sweep "$address" "${VELNOR_SIM_REFUSING:?the walk runs under velnor-sim --refusing}"
  step "The wrong machine number over the network: the tool says which one answers (result 3)" \
    --route "2=$address" version 2
  printf '\n=== Failures\n'
  step "No reader has machine number 9: no reply (result 2), and who answers instead" --port 3 version 9
  step "A port that cannot be opened: the tool names the device and the reason (result 1)" --port 999 version 1
  step "A bad argument is refused before any call (exit status 64)" --port 3 read 1 244
}

# Runs a build step with its output in the log; on a terminal one line shows
# how many of the build's steps are done.
progress() {
  local log=$1 line done_steps=""
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      done_steps="${BASH_REMATCH[1]} of ${BASH_REMATCH[2]}"
      if [ -t 1 ]; then printf '\r   %s steps built' "$done_steps"; fi
    fi
  done
  if [ -t 1 ] && [ -n "$done_steps" ]; then
    printf '\n'
  elif [ -n "$done_steps" ]; then
    printf '   %s steps built\n' "$done_steps"
  fi
}

# The build failed: its error lines with a little context, or the end of the
# log when no line says "error".
show_build_errors() {
  local log=$1
  echo "The build failed. Its errors (the whole log: $log):"
  if ! grep -E -B1 -A3 'error|FAILED|CMake Error' "$log" | head -n 80; then
    tail -n 40 "$log"
  fi
}

if [ "${1:-}" = "--walk" ]; then
  # VELNOR_DEMO_CLI_DIR: the folder of another build's velnor (the tests').
  PATH=${VELNOR_DEMO_CLI_DIR:-$build/tools/cli}:$PATH
  walk
  exit 0
fi

cd "$root"
scripts/install-deps.sh demo
echo "== Building the library, the velnor program and the simulator (build/native)"
log=$(mktemp "${TMPDIR:-/tmp}/velnor-demo-build.XXXXXX")
if ! cmake --preset native 2>&1 | progress "$log" ||
   ! cmake --build --preset native --target velnor_cli velnor-sim 2>&1 | progress "$log"; then
  show_build_errors "$log"
  exit 1
fi
rm -f "$log"
sim=$build/tools/sim/velnor-sim
echo "== Starting the simulator: serial reader on a pty as COM3, network reader on $demo_address:5010"
# The network reader's address is the one the demo's text shows, so it is
# fixed: another demo or simulator may hold it.
if ! said=$("$sim" -q --tcp "$demo_address" -- true 2>&1); then
  printf '%s\n' "$said"
  if [[ $said == *"another program holds"* ]]; then
    echo "The demo's network reader needs $demo_address:5010, which another program holds (another demo, or a velnor-sim?). Stop it and start the demo again."
  fi
  exit 1
fi
exec "$sim" -q --serial com3 --tcp "$demo_address,mac=20" --refusing auto -- "$root/scripts/demo.sh" --walk
