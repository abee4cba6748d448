#!/usr/bin/env python3
"""Checks that every program and DLL the Windows kits ship carries a version
resource: of this version, with its own file name and kind, the product, a
description and the copyright of LICENSE (Explorer shows them under
Properties > Details).

    check_version_resources.py SOURCE_DIR VERSION ARCHIVE...
"""
import os
import sys
import zipfile

from check_archive import Checker, check_version_resource
import winbin


def main():
    source, version, archives = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(os.path.join(source, "LICENSE")) as f:
        copyright_line = next(line.strip() for line in f if line.startswith("Copyright "))
    c = Checker()
    checked = []
    for archive in archives:
        with zipfile.ZipFile(archive) as z:
            for name in z.namelist():
                if name.lower().endswith((".exe", ".dll")):
                    check_version_resource(c, name, winbin.PeFile(z.read(name)), version, copyright_line)
                    checked.append(name)
    c.expect(checked, f"no program or DLL in {archives}")
    for error in c.errors:
        print(f"error: {error}", file=sys.stderr)
    if not c.errors:
        print(f"version {version} in the resource of {', '.join(checked)}")
    return 1 if c.errors else 0


if __name__ == "__main__":
    sys.exit(main())
