#!/usr/bin/env python3
"""Checks the C# P/Invoke declarations of docs/BINDINGS.md against velnor.h.

Each DllImport declaration becomes the C declaration it marshals to; the
result is compiled after velnor.h, where a disagreeing redeclaration is an
error ("conflicting types"). Every function of the header must be declared
exactly once.

    check_declarations.py BINDINGS.md INCLUDE_DIR OUT.c CC
"""
import re
import subprocess
import sys

# C# parameter type (with direction) -> C type.
PARAMETER_TYPES = {
    "int": "int",
    "byte": "unsigned char",
    "out int": "int *",
    "ref int": "int *",
    "[Out] byte[]": "unsigned char *",
    "[In, Out] byte[]": "unsigned char *",
    "[In] byte[]": "const unsigned char *",
    "[MarshalAs(UnmanagedType.LPStr)] string": "const char *",
    "StringBuilder": "char *",
}
RETURN_TYPES = {"int": "int", "void": "void"}
CONVENTIONS = {"StdCall": "VELNOR_CALL", "Winapi": "VELNOR_CALL", "Cdecl": ""}

DECLARATION = re.compile(
    r"\[DllImport\(((?:[^()]|\([^()]*\))*)\)\]\s*public\s+static\s+extern\s+(\w+)\s+(\w+)\s*"
    r"\(((?:[^()]|\([^()]*\))*)\)\s*;")


def csharp_blocks(markdown):
    return re.findall(r"```csharp\n(.*?)```", markdown, re.S)


def parameter(text):
    """'out int count' -> 'int *'."""
    words = text.strip().rsplit(None, 1)
    if len(words) != 2:
        raise ValueError(f"cannot read parameter '{text.strip()}'")
    kind = " ".join(words[0].split())
    if kind not in PARAMETER_TYPES:
        raise ValueError(f"no C type for C# parameter '{text.strip()}'")
    return PARAMETER_TYPES[kind]


def split_parameters(text):
    parts, depth, current = [], 0, ""
    for c in text:
        depth += c in "([" and 1 or c in ")]" and -1 or 0
        if c == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += c
    if current.strip():
        parts.append(current)
    return parts


def c_declarations(markdown):
    lines, names, errors = [], [], []
    for block in csharp_blocks(markdown):
        for attributes, returns, name, params in DECLARATION.findall(block):
            convention = re.search(r"CallingConvention\s*=\s*CallingConvention\.(\w+)", attributes)
            convention = convention.group(1) if convention else "Winapi"  # the DllImport default
            try:
                if convention not in CONVENTIONS:
                    raise ValueError(f"calling convention {convention}")
                if returns not in RETURN_TYPES:
                    raise ValueError(f"return type {returns}")
                c_params = [parameter(p) for p in split_parameters(params)] or ["void"]
            except ValueError as e:
                errors.append(f"{name}: {e}")
                continue
            names.append(name)
            call = CONVENTIONS[convention]
            lines.append(f"{RETURN_TYPES[returns]} {call + ' ' if call else ''}{name}({', '.join(c_params)});")
    return lines, names, errors


def header_functions(header):
    return re.findall(r"VELNOR_API\s+\w+\s+VELNOR_CALL\s+(\w+)\s*\(", header)


def main():
    doc, include, out, cc = sys.argv[1:5]
    markdown = open(doc, encoding="utf-8").read()
    header = open(f"{include}/velnor.h", encoding="utf-8").read()
    lines, names, errors = c_declarations(markdown)
    expected = header_functions(header)
    if not expected:
        errors.append("no function found in velnor.h")
    missing = sorted(set(expected) - set(names))
    extra = sorted(set(names) - set(expected))
    twice = sorted({n for n in names if names.count(n) > 1})
    for what, items in (("not declared in C#", missing), ("not in velnor.h", extra), ("declared twice", twice)):
        if items:
            errors.append(f"{what}: {', '.join(items)}")
    with open(out, "w") as f:
        f.write("/* Generated from the C# declarations of docs/BINDINGS.md. */\n")
        f.write('#include "velnor.h"\n\n')
        f.write("_Static_assert(sizeof(int) == 4, \"C# int is 32 bits\");\n")
        f.write("_Static_assert(sizeof(unsigned char) == 1, \"C# byte is 8 bits\");\n")
        f.write("\n".join(lines) + "\n")
    compiled = subprocess.run([cc, "-std=c11", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                               "-I", include, out], capture_output=True, text=True)
    if compiled.returncode != 0:
        errors.append("the C declarations do not match velnor.h:\n" + compiled.stderr)
    for error in errors:
        print(f"error: {error}", file=sys.stderr)
    if not errors:
        print(f"{len(lines)} C# declarations match velnor.h ({cc})")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
