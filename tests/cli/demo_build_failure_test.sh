#!/usr/bin/env bash
# scripts/demo.sh on a tree that does not compile: it must stop with the
# compiler's error on screen, not hide it. Runs on a copy of the source tree
# with one line of tools/cli/main.cpp broken, in a build tree of its own.
#   demo_build_failure_test.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/tree"
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$scratch/tree" -xf -
echo '#error the demo must show this line' >>"$scratch/tree/tools/cli/main.cpp"
status=0
TMPDIR=$scratch "$scratch/tree/scripts/demo.sh" >"$scratch/out" 2>&1 || status=$?
cat "$scratch/out"
fail=0
[ $status -ne 0 ] || { echo "FAIL: the demo went on after a failed build"; fail=1; }
grep -q "The build failed" "$scratch/out" || { echo "FAIL: no word of the failed build"; fail=1; }
grep -q "main.cpp:.*error: #error the demo must show this line" "$scratch/out" ||
  { echo "FAIL: the compiler's error is not shown"; fail=1; }
if grep -q "velnor demo: simulated readers" "$scratch/out"; then echo "FAIL: the walk started"; fail=1; fi
[ $fail -eq 0 ] && rm -rf "$scratch"
exit $fail
