#!/usr/bin/env python3
"""Checks that libvelnor.so exports exactly the names of the .def file."""
import re
import subprocess
import sys

so, def_file = sys.argv[1], sys.argv[2]
expected = set()
in_exports = False
for line in open(def_file):
    line = line.split(";")[0].strip()
    if line.upper() == "EXPORTS":
        in_exports = True
    elif in_exports and line:
        expected.add(line.partition("@")[0])

symbols = subprocess.run(["nm", "-D", "--defined-only", so], check=True, capture_output=True, text=True).stdout
exported = {m.group(1) for m in re.finditer(r"^\S+ [TDBRVW] (\S+)$", symbols, re.M)}
exported -= {"_init", "_fini"}
missing, extra = sorted(expected - exported), sorted(exported - expected)
if missing or extra:
    print(f"FAIL: missing {missing}, extra {extra}")
    sys.exit(1)
print(f"{so}: exports exactly the {len(expected)} public names")
