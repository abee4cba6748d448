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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import checks  # noqa: E402
import winbin  # noqa: E402
from check_archive import Checker, check_version_resource  # noqa: E402


def check_archive(archive, version, copyright_line):
    """The faults of the programs and DLLs in one archive."""
    c = Checker()
    with zipfile.ZipFile(archive) as z:
        images = [name for name in z.namelist() if name.lower().endswith((".exe", ".dll"))]
        for name in images:
            check_version_resource(c, name, winbin.PeFile(z.read(name)), version, copyright_line)
    c.expect(images, f"no program or DLL in {archive}")
    return c.errors


def main():
    args = checks.arguments(__doc__, ("source",), ("version",), ("archives", {"nargs": "+"}))
    with open(os.path.join(args.source, "LICENSE")) as f:
        copyright_line = next(line.strip() for line in f if line.startswith("Copyright "))
    return checks.run([(os.path.basename(archive), lambda archive=archive: check_archive(archive, args.version,
                                                                                         copyright_line))
                       for archive in args.archives])


if __name__ == "__main__":
    sys.exit(main())
