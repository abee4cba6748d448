#!/usr/bin/env python3
"""Checks a built VELNOR.dll with objdump.

- it exports exactly the names of the .def file, plain (no leading
  underscore, no @N);
- it imports nothing but Windows system DLLs (no C++ runtime, libgcc or
  winpthread DLL has to travel with it);
- on 32-bit, every export is the stdcall function of that name: the export's
  address is the symbol _Name@N, and every return in it pops N bytes.
"""
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def def_entries(path):
    entries = {}
    in_exports = False
    for line in open(path):
        line = line.split(";")[0].strip()
        if not line:
            continue
        if line.upper() == "EXPORTS":
            in_exports = True
            continue
        if in_exports:
            name, _, size = line.partition("@")
            entries[name] = int(size) if size else None
    return entries


def main():
    objdump, dll, def_file, bits = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    failures = []
    expected = def_entries(def_file)
    headers = run(objdump, "-p", dll)

    image_base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", headers, re.M).group(1), 16)
    # Export names and their addresses, matched through the ordinal.
    rvas = {int(m.group(1)): int(m.group(2), 16)
            for m in re.finditer(r"^\s*\[\s*(\d+)\] \+base\[\s*\d+\]\s+([0-9a-fA-F]+) Export RVA", headers, re.M)}
    names_section = headers.split("[Ordinal/Name Pointer] Table", 1)[1]
    exports = {}
    for m in re.finditer(r"^\s*\[\s*(\d+)\] (\S+)$", names_section, re.M):
        exports[m.group(2)] = rvas.get(int(m.group(1)))
        if not names_section[m.end():].lstrip().startswith("["):
            break
    if set(exports) != set(expected):
        failures.append(f"exports differ: missing {sorted(set(expected) - set(exports))}, "
                        f"extra {sorted(set(exports) - set(expected))}")
    for name in exports:
        if name.startswith("_") or "@" in name:
            failures.append(f"decorated export name {name}")

    imported = {m.group(1).lower() for m in re.finditer(r"DLL Name: (\S+)", headers)}
    foreign = sorted(imported - SYSTEM_DLLS)
    if foreign:
        failures.append(f"imports non-system DLLs: {foreign}")

    if bits == 32:
        listing = run(objdump, "-d", dll)
        functions = {}
        current = None
        for line in listing.splitlines():
            label = re.match(r"^([0-9a-f]+) <([^>]+)>:$", line)
            if label:
                current = label.group(2)
                functions[current] = {"address": int(label.group(1), 16), "rets": []}
                continue
            if current and re.search(r"\tret", line):
                operand = re.search(r"ret\s+\$0x([0-9a-f]+)", line)
                functions[current]["rets"].append(int(operand.group(1), 16) if operand else 0)
        for name, size in expected.items():
            symbol = f"_{name}@{size}"
            function = functions.get(symbol)
            if function is None:
                failures.append(f"{name}: no stdcall symbol {symbol}")
                continue
            if exports.get(name) is not None and exports[name] + image_base != function["address"]:
                failures.append(f"{name}: export does not point at {symbol}")
            if not function["rets"]:
                failures.append(f"{name}: no return found")
            elif any(popped != size for popped in function["rets"]):
                failures.append(f"{name}: returns pop {function['rets']} bytes, expected {size}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{dll}: {len(exports)} exports, imports {sorted(imported)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
