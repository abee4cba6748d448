#!/usr/bin/env python3
"""Checks the win32 product archive: the DLL, its import library, the .def,
the header, the README and velnor.exe, and each the same as in the tree.

    check_archive.py ARCHIVE SOURCE_DIR
"""
import os
import sys
import zipfile

EXPECTED = {"VELNOR.dll", "libVELNOR.dll.a", "velnor.def", "velnor.h", "README.md", "velnor.exe"}


def main():
    archive, source = sys.argv[1], sys.argv[2]
    errors = []
    with zipfile.ZipFile(archive) as z:
        names = set(z.namelist())
        if names != EXPECTED:
            errors.append(f"missing {sorted(EXPECTED - names)}, unexpected {sorted(names - EXPECTED)}")
        sources = {"velnor.h": "include/velnor.h", "velnor.def": "src/exports/velnor.def", "README.md": "README.md"}
        for name, path in sources.items():
            if name in names and z.read(name) != open(os.path.join(source, path), "rb").read():
                errors.append(f"{name} differs from {path}")
        for name in ("VELNOR.dll", "velnor.exe"):
            if name in names and not z.read(name).startswith(b"MZ"):
                errors.append(f"{name} is not a Windows program")
        if "libVELNOR.dll.a" in names and not z.read("libVELNOR.dll.a").startswith(b"!<arch>\n"):
            errors.append("libVELNOR.dll.a is not an import library")
    for error in errors:
        print(f"error: {error}", file=sys.stderr)
    if not errors:
        print(f"{archive}: {', '.join(sorted(names))}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
