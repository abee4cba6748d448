#!/usr/bin/env python3
"""Checks the third-party notices of the Windows kits against what their
binaries hold.

    check_notices.py --nm NM --notices THIRD_PARTY_NOTICES.txt
                     --kit ZIP NAME=UNSTRIPPED... [--kit ZIP NAME=UNSTRIPPED...]

For each kit: the archive carries the notices file as it is in the source
tree, and each binary NAME in it. The unstripped build of each binary
(UNSTRIPPED, whose symbols nm reads) shows which third-party code it holds;
every such component must have a section of the notices whose `in:` line
names the binary, and every section that names the binary must be backed by
its symbols: no notice missing, none claimed for code that is not there.
"""
import os
import re
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import checks  # noqa: E402

NOTICES = "THIRD_PARTY_NOTICES.txt"
# Component (a section's title) -> a defined symbol that only its code has,
# demangled. A component under a licence that asks for a notice with the
# binaries, linked in statically.
COMPONENTS = {
    "mingw-w64 runtime": r"__mingw_\w+",
    "winpthreads": r"pthread_create",
    "GCC runtime libraries (libstdc++, libgcc)": r"__gxx_personality_\w+",
    "CLI11": r"CLI::.*",
    "nlohmann/json": r"nlohmann::.*",
    "Asio": r"asio::.*",
}


def sections(text):
    """Section title -> the binaries its `in:` line names."""
    found = {}
    for title, names in re.findall(r"^-{20,}\n(.+)\nin: (.+)\n-{20,}$", text, re.M):
        found[title.strip()] = {name.strip() for name in names.split(",")}
    return found


def components(nm, path):
    """The components whose code the binary at `path` holds."""
    listed = subprocess.run([nm, "--defined-only", "-C", path], capture_output=True, text=True, check=True).stdout
    symbols = {line.split(None, 2)[2] for line in listed.splitlines() if len(line.split(None, 2)) == 3}
    return {name for name, pattern in COMPONENTS.items() if any(re.fullmatch(pattern, s) for s in symbols)}


def check_kit(nm, notices_path, archive, binaries):
    errors = []
    with open(notices_path, encoding="utf-8") as f:
        notices = f.read()
    stated = sections(notices)
    unknown = sorted(set(stated) - set(COMPONENTS))
    if unknown:
        errors.append(f"{NOTICES}: sections {unknown} that this check cannot find in a binary")
    with zipfile.ZipFile(archive) as z:
        members = {name.split("/", 1)[-1]: name for name in z.namelist()}
        if NOTICES not in members:
            errors.append(f"no {NOTICES}")
        elif z.read(members[NOTICES]).decode("utf-8") != notices:
            errors.append(f"its {NOTICES} differs from {notices_path}")
        for entry in binaries:
            name, _, unstripped = entry.partition("=")
            if name not in members:
                errors.append(f"no {name}")
            held = components(nm, unstripped)
            claimed = {title for title, names in stated.items() if name in names}
            for missing in sorted(held - claimed):
                errors.append(f"{name} holds {missing}, which no section of {NOTICES} names it for")
            for unbacked in sorted(claimed - held):
                errors.append(f"{NOTICES} names {name} for {unbacked}, whose code it does not hold")
            print(f"{name}: {', '.join(sorted(held)) or 'no third-party code'}")
    return errors


def main():
    args = checks.arguments(__doc__, ("--nm", {"required": True}), ("--notices", {"required": True}),
                            ("--kit", {"action": "append", "nargs": "+", "required": True}))
    return checks.run([(os.path.basename(kit[0]), lambda kit=kit: check_kit(args.nm, args.notices, kit[0], kit[1:]))
                       for kit in args.kit])


if __name__ == "__main__":
    sys.exit(main())
