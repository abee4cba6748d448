#!/usr/bin/env python3
"""Checks a built VELNOR.dll with objdump.

- it exports exactly the names of the .def file, plain (no leading
  underscore, no @N);
- it imports nothing but Windows system DLLs (no C++ runtime, libgcc or
  winpthread DLL has to travel with it);
- with --oldest-windows, no function it imports from them is newer than that
  Windows: compiled with _WIN32_WINNT of that version, the compiler's
  Windows headers (CC) declare every one, while some are newer than the
  Windows before it, so the headers do tell the versions apart;
- on 32-bit, every export is the stdcall function of that name: the export's
  address is the symbol _Name@N, and every return in it pops N bytes (one
  without arguments may also end in a tail jump).

    check_dll.py OBJDUMP DLL DEF BITS [SYMBOLS] [--oldest-windows 0xNNNN --cc CC]

SYMBOLS is the separate debug file of a stripped DLL (objcopy
--only-keep-debug): its symbol table names the functions in the DLL's code.
"""
import os
import re
import subprocess
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}
# The system DLLs whose functions come with a version of Windows; msvcrt.dll
# has been on every Windows since 95.
VERSIONED_DLLS = {"kernel32.dll", "ws2_32.dll", "user32.dll", "advapi32.dll"}
# The Windows before each that the DLL may need, as _WIN32_WINNT: Vista
# follows Windows Server 2003 and XP x64.
PREVIOUS_WINDOWS = {0x0501: 0x0500, 0x0502: 0x0501, 0x0600: 0x0502, 0x0601: 0x0600, 0x0602: 0x0601, 0x0603: 0x0602, 0x0A00: 0x0603}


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


def imported_functions(headers):
    """DLL name (lower case) -> the names imported from it, from objdump -p."""
    imports = {}
    for block in re.split(r"^\s*DLL Name: ", headers, flags=re.M)[1:]:
        name, _, rest = block.partition("\n")
        functions = imports.setdefault(name.strip().lower(), set())
        for line in rest.splitlines()[1:]:
            m = re.match(r"^\s*[0-9a-fA-F]+\s+\d+\s+(\w+)$", line)
            if not m:
                break
            functions.add(m.group(1))
    return imports


def undeclared(cc, functions, windows):
    """The functions that the Windows headers of CC do not declare when
    built for _WIN32_WINNT `windows`."""
    probe = "#include <winsock2.h>\n#include <ws2tcpip.h>\n#include <windows.h>\n" + "".join(
        f"void *use_{name}(void) {{ return (void *)&{name}; }}\n" for name in sorted(functions))
    done = subprocess.run([cc, "-x", "c", "-fsyntax-only", f"-D_WIN32_WINNT={windows:#06x}", f"-DWINVER={windows:#06x}",
                           "-"], input=probe, capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
    missing = set(re.findall(r"'(\w+)' undeclared", done.stderr))
    if done.returncode != 0 and not missing:
        raise RuntimeError(f"{cc} cannot compile the probe of the imports:\n{done.stderr}")
    return missing & set(functions)


def check_oldest_windows(cc, imports, oldest):
    """The faults of imports newer than Windows `oldest` (a _WIN32_WINNT)."""
    functions = set().union(*(imports.get(dll, set()) for dll in VERSIONED_DLLS))
    failures = []
    unknown = undeclared(cc, functions, 0x0A00)
    if unknown:
        failures.append(f"imports that the Windows headers do not declare, so their Windows is unknown: {sorted(unknown)}")
    newer = undeclared(cc, functions, oldest) - unknown
    if newer:
        failures.append(f"imports newer than Windows {oldest:#06x}: {sorted(newer)}")
    previous = PREVIOUS_WINDOWS[oldest]
    needed = undeclared(cc, functions, previous) - unknown
    if not needed:
        failures.append(f"no import is newer than Windows {previous:#06x}, so the headers cannot tell the versions "
                        f"apart (or the DLL runs on older Windows than it says)")
    print(f"{len(functions)} functions imported from {sorted(VERSIONED_DLLS)}; newer than Windows "
          f"{previous:#06x}: {sorted(needed)}")
    return failures


def code_symbols(objdump, path):
    """Address -> name of the symbols in the code section (.text) of a PE file."""
    headers = run(objdump, "-h", path)
    text = re.search(r"^\s*(\d+) \.text\s+[0-9a-f]+\s+([0-9a-f]+)", headers, re.M)
    section, base = int(text.group(1)) + 1, int(text.group(2), 16)
    symbols = {}
    for m in re.finditer(r"^\[\s*\d+\]\(sec\s+(\d+)\).*\) 0x([0-9a-f]+) (\S+)$", run(objdump, "-t", path), re.M):
        if int(m.group(1)) == section:
            symbols.setdefault(base + int(m.group(2), 16), m.group(3))
    return symbols


def function_returns(listing, symbols):
    """Name -> bytes popped by each return, and the number of tail jumps (a
    jump through a register or memory, or to code outside the function), for
    the code from a symbol's address up to the next symbol."""
    starts = sorted(symbols)
    names = {}
    for address, name in symbols.items():
        names.setdefault(name, address)
    returns = {address: [] for address in starts}
    tail_jumps = {address: 0 for address in starts}
    current = None
    end = None
    index = 0
    for line in listing.splitlines():
        instruction = re.match(r"^\s*([0-9a-f]+):\t", line)
        if not instruction:
            continue
        address = int(instruction.group(1), 16)
        while index < len(starts) and starts[index] <= address:
            current = starts[index]
            index += 1
            end = starts[index] if index < len(starts) else None
        if current is None:
            continue
        if re.search(r"\tret", line):
            operand = re.search(r"ret\s+\$0x([0-9a-f]+)", line)
            returns[current].append(int(operand.group(1), 16) if operand else 0)
        jump = re.search(r"\tjmp\s+(\*|([0-9a-f]+) <)", line)
        if jump and (jump.group(1) == "*" or not current <= int(jump.group(2), 16) < (end or float("inf"))):
            tail_jumps[current] += 1
    return {name: {"address": address, "rets": returns[address], "tail_jumps": tail_jumps[address]}
            for name, address in names.items()}


def main():
    args = sys.argv[1:]
    options = {}
    while len(args) >= 2 and args[-2].startswith("--"):
        options[args[-2]] = args[-1]
        args = args[:-2]
    objdump, dll, def_file, bits = args[0], args[1], args[2], int(args[3])
    symbol_file = args[4] if len(args) > 4 else dll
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
    if "--oldest-windows" in options:
        failures += check_oldest_windows(options["--cc"], imported_functions(headers),
                                         int(options["--oldest-windows"], 16))

    if bits == 32:
        # The code is the DLL's own; a stripped DLL takes the names of its
        # functions from its debug file.
        functions = function_returns(run(objdump, "-d", dll), code_symbols(objdump, symbol_file))
        for name, size in expected.items():
            symbol = f"_{name}@{size}"
            function = functions.get(symbol)
            if function is None:
                failures.append(f"{name}: no stdcall symbol {symbol}")
                continue
            if exports.get(name) is not None and exports[name] + image_base != function["address"]:
                failures.append(f"{name}: export does not point at {symbol}")
            # A function without arguments may end by jumping to another that
            # returns for it (its last act a call): it has nothing to pop
            # either way. With arguments, what such a jump pops cannot be
            # read here.
            if function["tail_jumps"] and size != 0:
                failures.append(f"{name}: leaves by a tail jump, so what it pops cannot be checked")
            if not function["rets"] and not function["tail_jumps"]:
                failures.append(f"{name}: no return found")
            elif any(popped != size for popped in function["rets"]):
                failures.append(f"{name}: returns pop {function['rets']} bytes, expected {size}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{dll}: {len(exports)} exports, imports {sorted(imported)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
