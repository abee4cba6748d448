#!/usr/bin/env python3
"""Builds msvc_caller.c as a Visual Studio user's program would be built:
clang in cl mode (MSVC's compiler options and predefined macros) against the
kit's velnor.h, lld-link (MSVC's linker options and rules) against the kit's
VELNOR.lib. The link must resolve every export, and the program must import
exactly the DLL's 19 plain names from VELNOR.dll; on 32-bit the object
references the stdcall names (_ReadBlock@16) that VELNOR.lib resolves.

    check_msvc_link.py CLANG LLD_LINK KIT_DIR BITS
"""
import os
import subprocess
import sys

import winbin

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import checks  # noqa: E402


def check_link(clang, lld_link, kit, bits, scratch):
    target, machine = ("i686-pc-windows-msvc", "x86") if bits == 32 else ("x86_64-pc-windows-msvc", "x64")
    obj = os.path.join(scratch, "msvc_caller.obj")
    exe = os.path.join(scratch, "msvc_caller.exe")
    steps = [
        # Paths start with '/' like cl's options: '--' ends the options.
        [clang, "--driver-mode=cl", f"--target={target}", "/nologo", "/c", "/TC", "/O1", "/GS-", "/W4", "/WX",
         f"/I{kit}", f"/Fo{obj}", "--", os.path.join(HERE, "msvc_caller.c")],
        [lld_link, "/nologo", "/nodefaultlib", "/entry:mainCRTStartup", "/subsystem:console", f"/machine:{machine}",
         obj, os.path.join(kit, "VELNOR.lib"), f"/out:{exe}"],
    ]
    for step in steps:
        done = subprocess.run(step, capture_output=True, text=True)
        if done.returncode != 0:
            return [f"{' '.join(step)}\n{done.stdout}{done.stderr}"]
    with open(exe, "rb") as f:
        imports = winbin.PeFile(f.read()).imports()
    with open(os.path.join(kit, "VELNOR.dll"), "rb") as f:
        exported = winbin.PeFile(f.read()).exports()
    errors = []
    if set(imports) != {"VELNOR.dll"}:
        errors.append(f"the program imports from {sorted(imports)}")
    if sorted(imports.get("VELNOR.dll", [])) != sorted(exported) or len(exported) != 19:
        errors.append(f"imports {sorted(imports.get('VELNOR.dll', []))}, the DLL exports {sorted(exported)}")
    if not errors:
        print(f"{exe}: imports the {len(exported)} exports of VELNOR.dll through VELNOR.lib")
    return errors


def main():
    args = checks.arguments(__doc__, ("clang",), ("lld_link",), ("kit",), ("bits", {"type": int}))
    with checks.scratch("velnor-msvc-link-") as scratch:
        return checks.run([(f"msvc_caller.c through VELNOR.lib ({args.bits}-bit)",
                            lambda: check_link(args.clang, args.lld_link, args.kit, args.bits, scratch))])


if __name__ == "__main__":
    sys.exit(main())
