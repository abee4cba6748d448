#!/usr/bin/env bash
# The end-to-end tests once under valgrind memcheck: any memory error or leak
# (definite, indirect or possible) fails. Runs the CTest tests of the native
# build whose command runs velnor_e2e_tests, with valgrind put in front of
# that program inside whatever runs it (the simulator); until that program is
# built, the reliability programs and the unit tests instead.
#   scripts/valgrind-e2e.sh [BUILD_DIR [PROGRAM_REGEX]]
# BUILD_DIR defaults to build/native (built here if needed); PROGRAM_REGEX
# chooses other test programs by file name, e.g. 'velnor_.*_tests'.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
programs=${2:-}

if [ "$build" = build/native ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$(nproc)"
fi
if [ -z "$programs" ]; then
  if [ -x "$build/tests/e2e/velnor_e2e_tests" ]; then
    programs='velnor_e2e_tests'
  else
    programs='velnor_(hostile|long_run|argument_abuse|unit)_tests'
  fi
fi

valgrind_args=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
               '--show-leak-kinds=definite,indirect,possible'
               '--errors-for-leak-kinds=definite,indirect,possible'
               --track-fds=no --num-callers=30)

# Each test's command, environment and folder, as CTest has them.
ctest --test-dir "$build" --show-only=json-v1 > "$build/valgrind-tests.json"
python3 - "$build/valgrind-tests.json" "$programs" "${valgrind_args[@]}" <<'EOF'
import json, os, re, subprocess, sys, time

listing, pattern, valgrind = sys.argv[1], re.compile(sys.argv[2]), sys.argv[3:]
tests = json.load(open(listing))["tests"]
failed, ran = [], 0
for test in tests:
    command = test.get("command") or []
    at = next((i for i, arg in enumerate(command) if pattern.fullmatch(os.path.basename(arg))), None)
    if at is None:
        continue
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    if props.get("DISABLED"):
        continue
    env = dict(os.environ)
    for entry in props.get("ENVIRONMENT", []):
        name, _, value = entry.partition("=")
        env[name] = value
    cwd = props.get("WORKING_DIRECTORY") or os.path.dirname(command[at])
    run = command[:at] + valgrind + command[at:]
    print(f"== {test['name']}: {os.path.basename(command[at])} under valgrind", flush=True)
    started = time.time()
    status = subprocess.call(run, env=env, cwd=cwd)
    ran += 1
    skipped = status == int(props.get("SKIP_RETURN_CODE", -1))
    print(f"== {test['name']}: {'skipped' if skipped else 'exit ' + str(status)} after {time.time() - started:.0f} s", flush=True)
    if status != 0 and not skipped:
        failed.append(test["name"])
if ran == 0:
    sys.exit(f"no test runs a program matching {pattern.pattern}")
if failed:
    sys.exit("valgrind found errors or leaks, or the tests failed: " + ", ".join(failed))
print(f"valgrind memcheck: {ran} tests, no error, no leak")
EOF
