#!/usr/bin/env python3
"""Runs the CTest tests whose command runs a program matching PATTERN, with
valgrind put in front of that program, in the test's environment and folder.

  valgrind_tests.py CTEST_JSON PATTERN VALGRIND_COMMAND...
"""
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
