#!/usr/bin/env python3
"""Checks a Windows simulator kit (velnor-<version>-sim-win32.zip or -win64.zip).

- it unpacks into one folder named after it, which holds velnor-sim.exe,
  the stand-in SiUSBXp.dll, the header that declares the stand-in's control
  entry, the three READMEs, LICENSE and the third-party notices, and
  nothing else;
- the documents are the tree's own;
- the program and the DLL are Windows images of the kit's width, stripped,
  and import nothing but Windows system DLLs (the runtime is linked in);
- the DLL exports the vendor functions and the stand-in's control entry,
  under plain names, and its version resource names it a test stand-in of
  VELNOR's simulator that is never to be shipped.

    check_sim_kit.py KIT OBJDUMP BITS SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "windows"))
sys.path.insert(0, os.path.join(HERE, "..", "packaging"))
import winbin  # noqa: E402
from check_dll import SYSTEM_DLLS, def_entries, run  # noqa: E402

DOCUMENTS = {
    "README.md": "tools/sim/kit/README.md",
    "SIMULATOR.md": "tools/sim/README.md",
    "USB-STANDIN.md": "tools/usb_standin/README.md",
    "usb_standin.h": "tools/usb_standin/usb_standin.h",
    "LICENSE": "LICENSE",
    "THIRD_PARTY_NOTICES.txt": "packaging/windows/THIRD_PARTY_NOTICES.txt",
}
IMAGES = ("velnor-sim.exe", "SiUSBXp.dll")
FORMATS = {32: "pei-i386", 64: "pei-x86-64"}


def check_image(objdump, path, bits):
    errors = []
    name = os.path.basename(path)
    header = run(objdump, "-f", path)
    if f"file format {FORMATS[bits]}" not in header:
        errors.append(f"{name} is not a {bits}-bit Windows image: {header.strip()}")
    flags = re.search(r"^architecture: .*flags 0x[0-9a-f]+:\n(.*)$", header, re.M)
    if flags is None or "HAS_SYMS" in flags.group(1) or "HAS_DEBUG" in flags.group(1):
        errors.append(f"{name} is not stripped: {flags.group(1) if flags else header.strip()}")
    if re.search(r"^\s*\d+\s+\.debug", run(objdump, "-h", path), re.M):
        errors.append(f"{name} keeps debug sections")
    headers = run(objdump, "-p", path)
    imported = {m.group(1).lower() for m in re.finditer(r"DLL Name: (\S+)", headers)}
    if not imported or imported - SYSTEM_DLLS:
        errors.append(f"{name} imports non-system DLLs: {sorted(imported - SYSTEM_DLLS)}")
    return errors, headers, imported


def version(source):
    """The version, from its one home."""
    with open(os.path.join(source, "include/velnor.h")) as header:
        return re.search(r'^#define VELNOR_VERSION_STRING "([^"]+)"', header.read(), re.M).group(1)


def check_stand_in_resource(path, source):
    """The stand-in's version resource says what the module is."""
    with open(path, "rb") as f:
        resource = winbin.PeFile(f.read()).version_resource()
    if resource is None:
        return ["SiUSBXp.dll has no version resource"]
    strings = resource["strings"]
    errors = []
    expected = {"OriginalFilename": "SiUSBXp.dll", "ProductName": "VELNOR", "FileVersion": version(source)}
    for key, value in expected.items():
        if strings.get(key) != value:
            errors.append(f"SiUSBXp.dll: {key} is {strings.get(key)!r}, expected {value!r}")
    description = strings.get("FileDescription", "")
    for words in ("Test stand-in", "VELNOR reader simulator", "not the vendor's", "never ship"):
        if words not in description:
            errors.append(f"SiUSBXp.dll: FileDescription {description!r} does not say {words!r}")
    return errors


def exported_names(headers):
    """The names in objdump's export name table, which ends at the first other line."""
    names = set()
    table = headers.split("[Ordinal/Name Pointer] Table", 1)
    for line in table[1].splitlines()[1:] if len(table) == 2 else []:
        m = re.match(r"^\s*\[\s*\d+\] (\S+)$", line)
        if m is None:
            break
        names.add(m.group(1))
    return names


def main():
    kit, objdump, bits, source = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    errors = []
    folder = os.path.splitext(os.path.basename(kit))[0]
    with zipfile.ZipFile(kit) as z, tempfile.TemporaryDirectory() as scratch:
        members = set(z.namelist())
        outside = sorted(m for m in members if not m.startswith(folder + "/"))
        if outside:
            errors.append(f"not in the folder {folder}/: {outside}")
        names = {m[len(folder) + 1:] for m in members if m.startswith(folder + "/")}
        expected = set(IMAGES) | set(DOCUMENTS)
        if names != expected:
            errors.append(f"missing {sorted(expected - names)}, unexpected {sorted(names - expected)}")
        for name, path in DOCUMENTS.items():
            if name in names and z.read(f"{folder}/{name}") != open(os.path.join(source, path), "rb").read():
                errors.append(f"{name} differs from {path}")
        summary = []
        for name in IMAGES:
            if name not in names:
                continue
            path = z.extract(f"{folder}/{name}", scratch)
            image_errors, headers, imported = check_image(objdump, path, bits)
            errors += image_errors
            summary.append(f"{name} imports {sorted(imported)}")
            if name == "SiUSBXp.dll":
                exports = exported_names(headers)
                wanted = set(def_entries(os.path.join(source, "tools/usb_standin/usb_standin.def")))
                if exports != wanted:
                    errors.append(f"SiUSBXp.dll exports {sorted(exports)}, expected {sorted(wanted)}")
                errors += check_stand_in_resource(path, source)
    for error in errors:
        print(f"error: {error}", file=sys.stderr)
    if not errors:
        print(f"{kit}: {folder}/ {', '.join(sorted(names))}; " + "; ".join(summary))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
