#!/usr/bin/env bash
# Runs a test command with a scratch folder of this run's own, removed
# afterwards, so that runs of one build tree side by side never share one:
#   with-scratch-folder.sh COMMAND ARGS...
# "@SCRATCH@" in the arguments stands for the folder (made in TMPDIR).
set -euo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velnor-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
command=()
for arg in "$@"; do command+=("${arg//@SCRATCH@/$scratch}"); done
"${command[@]}"
