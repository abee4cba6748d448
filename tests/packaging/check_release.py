#!/usr/bin/env python3
"""Keeps every version equal to the newest release of CHANGELOG.md.

    check_release.py SOURCE_DIR [--wheel WHEEL]

The version has one home, velnor.h's VELNOR_VERSION_STRING (CMake reads it
from there, so the DLL's version resource and the kits' and wheels' names
follow it): it must be the newest `## [x.y.z] - YYYY-MM-DD` heading of
CHANGELOG.md, and agree with VELNOR_VERSION_MAJOR, _MINOR and _PATCH. Every
binding's BindingVersion (read as the declaration checker reads it), the
Python package's __version__ and, given, a built wheel's name and metadata
must be that version too. (The Windows kits check their own name, wheel and
version resources against it: check_archive.py.)
"""
import os
import re
import sys
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
sys.path.insert(0, str(HERE.parents[1] / "bindings"))
import checks  # noqa: E402

BINDINGS = ["bindings/csharp/Velnor.cs", "bindings/vb/Velnor.vb", "bindings/vb/Velnor.bas",
            "bindings/delphi/Velnor.pas", "bindings/python/velnor/__init__.py"]


def newest_release(changelog):
    """The version of the first release heading, or None."""
    found = re.search(r"^## \[(\d+\.\d+\.\d+)\] - \d{4}-\d{2}-\d{2}$", changelog, re.M)
    return found.group(1) if found else None


def header_versions(header):
    string = re.search(r'#define VELNOR_VERSION_STRING "([^"]*)"', header)
    parts = [re.search(rf"#define VELNOR_VERSION_{part}\s+(\d+)", header) for part in ("MAJOR", "MINOR", "PATCH")]
    return string.group(1) if string else None, ".".join(p.group(1) if p else "?" for p in parts)


def check_header(source, release):
    string, parts = header_versions((source / "include/velnor.h").read_text(encoding="utf-8"))
    errors = []
    if string != release:
        errors.append(f"VELNOR_VERSION_STRING is {string}, the newest release {release}")
    if parts != string:
        errors.append(f"VELNOR_VERSION_MAJOR.MINOR.PATCH is {parts}, VELNOR_VERSION_STRING {string}")
    return errors


def check_binding(source, path, release):
    import check_declarations
    binding = check_declarations.Binding(source / path)
    check_declarations.READERS[binding.path.suffix](binding, binding.path.read_text(encoding="utf-8"))
    return [] if binding.version == release else [f"made for version {binding.version}, the newest release {release}"]


def check_wheel(wheel, release):
    name = os.path.basename(wheel)
    errors = []
    if not name.startswith(f"velnor-{release}-"):
        errors.append(f"{name} is not of version {release}")
    with zipfile.ZipFile(wheel) as z:
        metadata = z.read(f"velnor-{release}.dist-info/METADATA").decode("utf-8") \
            if f"velnor-{release}.dist-info/METADATA" in z.namelist() else ""
    if f"\nVersion: {release}\n" not in metadata:
        errors.append(f"{name}: no metadata of version {release}")
    return errors


def main():
    args = checks.arguments(__doc__, ("source", {"type": Path}), ("--wheel",))
    release = newest_release((args.source / "CHANGELOG.md").read_text(encoding="utf-8"))
    cases = [("CHANGELOG.md", lambda: [] if release else ["no release heading '## [x.y.z] - YYYY-MM-DD'"])]
    if release:
        print(f"the newest release of CHANGELOG.md: {release}")
        cases.append(("velnor.h", lambda: check_header(args.source, release)))
        cases += [(path, lambda path=path: check_binding(args.source, path, release)) for path in BINDINGS]
        if args.wheel:
            cases.append((os.path.basename(args.wheel), lambda: check_wheel(args.wheel, release)))
    return checks.run(cases)


if __name__ == "__main__":
    sys.exit(main())
