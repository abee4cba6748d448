#!/usr/bin/env python3
"""Checks the bindings that cannot be run here against velnor.h.

    check_declarations.py --include DIR --cc CC FILE...

FILE is a binding file: C# (.cs), VB.NET (.vb), VBA/VB6 (.bas, both branches
of its `#If VBA7`), Pascal (.pas), or the Python package's __init__.py (its
texts only). For each declaration of an export the checker works out the C
types it passes (`ByRef x As Long` -> `int *`, `out Status: Integer` ->
`int *`, `[In] byte[]` -> `const unsigned char *`, ...) and compares them with
the header: every function declared exactly once, same argument count, each
argument of the header's type, the same return type, stdcall. Where a
language cannot tell a read-only buffer from a written one (Pascal's
PAnsiChar, VBA's ByRef Byte and ByVal String) either is accepted. The C
declarations are then compiled after velnor.h with CC (the 32-bit compiler
checks the calling convention as well): a disagreement is a conflicting
redeclaration.

The result texts of each wrapper must be those of VelnorResultText in
velnor.h, and its texts of AddIPList's codes 1 to 3 those of VelnorRouteText.
The version each binding says it was made for must be velnor.h's
VELNOR_VERSION_STRING.

VB.NET puts a project's root namespace in front of every namespace its files
declare, so Velnor.vb must declare `Namespace Global.Velnor` for the
`Imports Velnor` its users write to resolve.

Declarations of Windows' own functions (kernel32, version.dll: what reading
the DLL's version resource takes) are not exports and are left alone; any
other library is an error.
"""
import ast
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
import checks  # noqa: E402

INT, BYTE = "int", "unsigned char"
INT_OUT = "int *"
BYTES_OUT, BYTES_IN = "unsigned char *", "const unsigned char *"
TEXT_OUT, TEXT_IN = "char *", "const char *"
LIBRARY = "VELNOR.dll"
# Windows' own DLLs, as a declaration may name them (VBA drops the ".dll").
SYSTEM_LIBRARIES = {"kernel32", "kernel32.dll", "version", "version.dll"}


class Declaration:
    def __init__(self, name, returns, params, convention, where):
        self.name = name
        self.returns = returns        # C type
        self.params = params          # list of sets of acceptable C types
        self.convention = convention  # "stdcall" or what the file says
        self.where = where


class Binding:
    """What a file declares, per branch ('' when it has one), and its texts."""

    def __init__(self, path):
        self.path = path
        self.branches = {}      # branch -> [Declaration]
        self.texts = None       # {code or None (default): text}
        self.route_texts = None  # {1: text, 2: text, 3: text}
        self.version = None     # the version it says it was made for
        self.errors = []

    def error(self, where, text):
        self.errors.append(f"{self.path.name}{where}: {text}")


def line_of(source, index):
    return f":{source.count(chr(10), 0, index) + 1}"


def split_top(text, separator=","):
    """Splits at separators outside (), [] and <>."""
    parts, depth, current = [], 0, ""
    for c in text:
        if c in "([<":
            depth += 1
        elif c in ")]>":
            depth -= 1
        if c == separator and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += c
    if current.strip():
        parts.append(current)
    return [p.strip() for p in parts]


def literals(statement, quote, joiner):
    """The concatenation of the string literals of one statement; None if the
    statement holds anything but literals and joiners."""
    pattern = {'"c': r'"((?:[^"\\]|\\.)*)"', '"vb': r'"((?:[^"]|"")*)"', "'": r"'((?:[^']|'')*)'"}[quote]
    found = re.findall(pattern, statement)
    rest = re.sub(pattern, "", statement).replace(joiner, "").strip()
    if not found or rest:
        return None
    if quote == '"vb':
        return "".join(f.replace('""', '"') for f in found)
    if quote == "'":
        return "".join(f.replace("''", "'") for f in found)
    return "".join(bytes(f, "utf-8").decode("unicode_escape") for f in found)


# The header.

def header_functions(header):
    functions = {}
    pattern = r"VELNOR_API\s+(\w+)\s+VELNOR_CALL\s+(\w+)\s*\(([^)]*)\)\s*;"
    for returns, name, params in re.findall(pattern, header):
        types = []
        for p in params.split(","):
            p = " ".join(p.replace("*", " * ").split())
            if p == "void":
                continue
            words = p.split()
            if words[-1] != "*":
                words = words[:-1]  # the parameter's name
            types.append(" ".join(words))
        functions[name] = (returns, types)
    return functions


def header_version(header):
    found = re.search(r'#define VELNOR_VERSION_STRING "([^"]*)"', header)
    return found.group(1) if found else None


def system_library(library):
    """Whether a declaration's library (quoted or not) is Windows' own."""
    return library.strip().strip("'\"").lower() in SYSTEM_LIBRARIES


def header_texts(header, function="VelnorResultText"):
    body = re.search(function + r"\(int code\)\s*\{(.*?)\n\}", header, re.S).group(1)
    values = {name: int(value) for name, value in re.findall(r"#define (VELNOR_\w+)\s+(\d+)\b", header)}
    texts = {}
    for label, statement in re.findall(r"(case \w+|default):\s*return\s+(.*?);", body, re.S):
        code = None if label == "default" else values[label.split()[1]]
        texts[code] = literals(statement, '"c', "")  # None where it returns a call
    return texts


# C#.

CS_TYPES = {
    "int": {INT},
    "byte": {BYTE},
    "out int": {INT_OUT},
    "ref int": {INT_OUT},
    "[Out] byte[]": {BYTES_OUT},
    "[In, Out] byte[]": {BYTES_OUT},
    "[In] byte[]": {BYTES_IN},
    "[MarshalAs(UnmanagedType.LPStr)] string": {TEXT_IN},
    "StringBuilder": {TEXT_OUT},
}
CS_RETURNS = {"int": INT, "void": "void"}


def read_csharp(binding, source):
    dll = re.search(r'const\s+string\s+Dll\s*=\s*"([^"]*)"', source)
    pattern = re.compile(r"\[DllImport\(((?:[^()]|\([^()]*\))*)\)\]\s*(?:(?:public|internal|private)\s+)?static\s+"
                         r"extern\s+(\w+)\s+(\w+)\s*\(((?:[^()]|\([^()]*\))*)\)\s*;")
    declarations = []
    for m in pattern.finditer(source):
        attributes, returns, name, params = m.groups()
        where = line_of(source, m.start())
        library = attributes.split(",")[0].strip()
        if system_library(library):
            continue
        if library != f'"{LIBRARY}"' and not (library == "Dll" and dll and dll.group(1) == LIBRARY):
            binding.error(where, f"{name}: library {library}, not {LIBRARY}")
        convention = re.search(r"CallingConvention\s*=\s*CallingConvention\.(\w+)", attributes)
        convention = convention.group(1) if convention else "Winapi"  # the DllImport default
        types = []
        for p in split_top(params):
            kind = " ".join(p.rsplit(None, 1)[0].split()) if len(p.split()) > 1 else p
            if kind not in CS_TYPES:
                binding.error(where, f"{name}: no C type for the C# parameter '{p}'")
            types.append(CS_TYPES.get(kind, set()))
        if returns not in CS_RETURNS:
            binding.error(where, f"{name}: no C type for the return type {returns}")
        declarations.append(Declaration(name, CS_RETURNS.get(returns, returns), types,
                                        {"StdCall": "stdcall", "Winapi": "stdcall"}.get(convention, convention),
                                        where))
    binding.branches[""] = declarations
    version = re.search(r'const\s+string\s+BindingVersion\s*=\s*"([^"]*)"', source)
    binding.version = version.group(1) if version else None
    binding.texts = switch_texts(source, r"static\s+string\s+ResultText\s*\(\s*int\s+code\s*\)", "c#")
    binding.route_texts = switch_texts(source, r"static\s+string\s+RouteText\s*\(\s*int\s+code\s*\)", "c#")


def switch_texts(source, heading, language):
    """{code: text} of the case labels of the function under `heading`."""
    start = re.search(heading, source)
    if not start:
        return None
    if language == "c#":
        body = re.search(r"switch\s*\(\s*code\s*\)\s*\{(.*?)\n\s*\}", source[start.end():], re.S).group(1)
        cases = re.findall(r"(case (\d+)|default):\s*return\s+(.*?);", body, re.S)
        quote, joiner = '"c', "+"
        pairs = [(label, number, statement) for label, number, statement in cases]
    else:  # Visual Basic: statements end where the next Case or End Select starts
        body = source[start.end():source.index("End Select", start.end())]
        body = re.sub(r" _\r?\n", " ", body)
        pairs = re.findall(r"(Case (\d+)|Case Else)\s*:\s*(?:Return\s+|\w+\s*=\s*)(.*?)\s*(?=\n\s*Case\b|\Z)",
                           body, re.S)
        quote, joiner = '"vb', "&"
    texts = {}
    for label, number, statement in pairs:
        text = literals(statement, quote, joiner)
        if text is not None:
            texts[int(number) if number else None] = text
    return texts


# VB.NET.

VB_TYPES = {
    ("ByVal", "", "Integer"): {INT},
    ("ByVal", "", "Byte"): {BYTE},
    ("ByRef", "", "Integer"): {INT_OUT},
    ("ByRef", "<Out>", "Integer"): {INT_OUT},
    ("ByVal", "<Out>", "Byte()"): {BYTES_OUT},
    ("ByVal", "<[In], Out>", "Byte()"): {BYTES_OUT},
    ("ByVal", "<[In]>", "Byte()"): {BYTES_IN},
    ("ByVal", "<MarshalAs(UnmanagedType.LPStr)>", "String"): {TEXT_IN},
    ("ByVal", "", "StringBuilder"): {TEXT_OUT},
}


def read_vbnet(binding, source):
    namespaces = re.findall(r"^\s*Namespace\s+([\w.]+)", source, re.M)
    if namespaces != ["Global.Velnor"]:
        binding.error("", f"declares Namespace {', '.join(namespaces) or 'nothing'}: a VB project puts its root "
                          "namespace in front (<Project>.Velnor) and `Imports Velnor` fails; declare "
                          "Namespace Global.Velnor (VB 11 and later)")
    dll = re.search(r'Const\s+Dll\s+As\s+String\s*=\s*"([^"]*)"', source)
    pattern = re.compile(r"<DllImport\(((?:[^()]|\([^()]*\))*)\)>\s*(?:(?:Public|Friend|Private)\s+)?Shared\s+(Function|Sub)\s+(\w+)\s*"
                         r"\(((?:[^()]|\([^()]*\))*)\)(?:\s+As\s+(\w+))?")
    declarations = []
    for m in pattern.finditer(source):
        attributes, kind, name, params, returns = m.groups()
        where = line_of(source, m.start())
        library = attributes.split(",")[0].strip()
        if system_library(library):
            continue
        if library != f'"{LIBRARY}"' and not (library == "Dll" and dll and dll.group(1) == LIBRARY):
            binding.error(where, f"{name}: library {library}, not {LIBRARY}")
        convention = re.search(r"CallingConvention\s*:=\s*CallingConvention\.(\w+)", attributes)
        convention = convention.group(1) if convention else "Winapi"
        types = []
        for p in split_top(params):
            m2 = re.fullmatch(r"(<.*>)?\s*(?:(ByVal|ByRef)\s+)?(\w+)\s+As\s+(\w+(?:\(\))?)", p)
            key = (m2.group(2) or "ByVal", " ".join((m2.group(1) or "").split()), m2.group(4)) if m2 else None
            if key not in VB_TYPES:
                binding.error(where, f"{name}: no C type for the VB.NET parameter '{p}'")
            types.append(VB_TYPES.get(key, set()))
        c_return = "void" if kind == "Sub" else {"Integer": INT}.get(returns)
        if c_return is None:
            binding.error(where, f"{name}: no C type for the return type {returns}")
        declarations.append(Declaration(name, c_return, types,
                                        {"StdCall": "stdcall", "Winapi": "stdcall"}.get(convention, convention),
                                        where))
    binding.branches[""] = declarations
    version = re.search(r'Const\s+BindingVersion\s+As\s+String\s*=\s*"([^"]*)"', source)
    binding.version = version.group(1) if version else None
    binding.texts = switch_texts(source, r"Shared\s+Function\s+ResultText\s*\(\s*ByVal\s+code\s+As\s+Integer\s*\)", "vb")
    binding.route_texts = switch_texts(source, r"Shared\s+Function\s+RouteText\s*\(\s*ByVal\s+code\s+As\s+Integer\s*\)", "vb")


# VBA and VB6. Parameters are ByRef unless they say ByVal; Integer is 16 bits
# there, Long 32.

BAS_TYPES = {
    ("ByVal", "Long"): {INT},
    ("ByVal", "Byte"): {BYTE},
    ("ByRef", "Long"): {INT_OUT},
    ("ByRef", "Byte"): {BYTES_OUT, BYTES_IN},
    ("ByVal", "String"): {TEXT_OUT, TEXT_IN},
}


def read_vba(binding, source):
    branch = None
    seen_branches = []
    pattern = re.compile(r"(Public\s+|Private\s+)?Declare\s+(PtrSafe\s+)?(Function|Sub)\s+(\w+)\s+Lib\s+\"([^\"]*)\""
                         r"(?:\s+Alias\s+\"([^\"]*)\")?\s*\(([^)]*)\)(?:\s+As\s+(\w+))?\s*$")
    for number, line in enumerate(source.splitlines(), 1):
        stripped = line.strip()
        if re.fullmatch(r"#If\s+VBA7\s+Then", stripped):
            branch = "VBA7"
        elif stripped == "#Else" and branch == "VBA7":
            branch = "VB6"
        elif stripped == "#End If":
            branch = None
        if branch and branch not in seen_branches:
            seen_branches.append(branch)
            binding.branches[branch] = []
        if "Declare " not in stripped or stripped.startswith("'"):
            continue
        where = f":{number}"
        m = pattern.fullmatch(stripped)
        if not m:
            binding.error(where, f"cannot read the declaration '{stripped}'")
            continue
        _, ptrsafe, kind, name, library, alias, params, returns = m.groups()
        if system_library(library):
            continue
        if branch is None:
            binding.error(where, f"{name}: declared outside '#If VBA7 Then ... #Else ... #End If'")
            continue
        if (branch == "VBA7") != bool(ptrsafe):
            binding.error(where, f"{name}: PtrSafe {'missing in the VBA7' if branch == 'VBA7' else 'in the VB6'} branch")
        if library != LIBRARY:
            binding.error(where, f"{name}: library {library}, not {LIBRARY}")
        if alias and alias != name:
            binding.error(where, f"{name}: alias {alias}")
        types = []
        for p in split_top(params):
            m2 = re.fullmatch(r"(?:(ByVal|ByRef)\s+)?(\w+)\s+As\s+(\w+)", p)
            key = (m2.group(1) or "ByRef", m2.group(3)) if m2 else None
            if key not in BAS_TYPES:
                binding.error(where, f"{name}: no C type for the VBA parameter '{p}'"
                              + (" (Integer is 16 bits: use Long)" if key and key[1] == "Integer" else ""))
            types.append(BAS_TYPES.get(key, set()))
        c_return = "void" if kind == "Sub" else {"Long": INT}.get(returns)
        if c_return is None:
            binding.error(where, f"{name}: no C type for the return type {returns or 'Variant'}")
        binding.branches[branch].append(Declaration(name, c_return, types, "stdcall", where))
    if sorted(seen_branches) != ["VB6", "VBA7"]:
        binding.error("", "needs both branches: '#If VBA7 Then' (PtrSafe) and '#Else' (VB6)")
    version = re.search(r'Const\s+VELNOR_BINDING_VERSION\s+As\s+String\s*=\s*"([^"]*)"', source)
    binding.version = version.group(1) if version else None
    binding.texts = switch_texts(source, r"Public\s+Function\s+VelnorResultText\s*\(\s*ByVal\s+code\s+As\s+Long\s*\)", "vb")
    binding.route_texts = switch_texts(source, r"Public\s+Function\s+VelnorRouteText\s*\(\s*ByVal\s+code\s+As\s+Long\s*\)", "vb")


# Pascal (Delphi mode). Untyped var/out and const parameters pass the
# address of the caller's variable.

PAS_TYPES = {
    ("", "Integer"): {INT},
    ("const", "Integer"): {INT},
    ("", "Byte"): {BYTE},
    ("var", "Integer"): {INT_OUT},
    ("out", "Integer"): {INT_OUT},
    ("var", ""): {BYTES_OUT, TEXT_OUT},
    ("out", ""): {BYTES_OUT, TEXT_OUT},
    ("const", ""): {BYTES_IN, TEXT_IN},
    ("", "PAnsiChar"): {TEXT_OUT, TEXT_IN},
    ("", "PByte"): {BYTES_OUT, BYTES_IN},
}


def read_pascal(binding, source):
    code = re.sub(r"\{[^}]*\}", lambda m: "\n" * m.group(0).count("\n"), source)  # comments, lines kept
    code = re.sub(r"//[^\n]*", "", code)
    windows = re.search(r"\{\$IFDEF MSWINDOWS\}\s*VelnorLib\s*=\s*'([^']*)'", source, re.I)
    if not windows or windows.group(1) != LIBRARY:
        binding.error("", f"VelnorLib is not '{LIBRARY}' under {{$IFDEF MSWINDOWS}}")
    declarations = []
    for m in re.finditer(r"\b(?:function|procedure)\b[^;]*(?:\([^)]*\))?[^;]*;(?:\s*\w+\s*;)*?\s*external\b[^;]*;",
                         code, re.I):
        text = m.group(0)
        where = line_of(code, m.start())
        d = re.fullmatch(r"(function|procedure)\s+(\w+)\s*(?:\(([^)]*)\))?\s*(?::\s*(\w+))?\s*;\s*"
                         r"((?:\w+\s*;\s*)*)external\s+(\w+|'[^']*')(?:\s+name\s+'([^']*)')?\s*;", text, re.I | re.S)
        if not d:
            binding.error(where, f"cannot read the declaration '{' '.join(text.split())}'")
            continue
        kind, name, params, returns, directives, library, alias = d.groups()
        directives = [x.strip().lower() for x in directives.split(";") if x.strip()]
        if system_library(library):
            continue
        if library != "VelnorLib":
            binding.error(where, f"{name}: external {library}, not VelnorLib")
        if alias and alias != name:
            binding.error(where, f"{name}: external name '{alias}'")
        conventions = [x for x in directives if x in ("stdcall", "cdecl", "register", "pascal", "safecall")]
        convention = conventions[0] if conventions else "register (the Delphi default)"
        types = []
        for group in (params or "").split(";"):
            if not group.strip():
                continue
            g = re.fullmatch(r"\s*(?:(var|out|const)\s+)?([\w\s,]+?)\s*(?::\s*(\w+))?\s*", group, re.I)
            if not g:
                binding.error(where, f"{name}: cannot read the parameters '{group.strip()}'")
                continue
            modifier, names, type_name = (g.group(1) or "").lower(), g.group(2), g.group(3) or ""
            key = (modifier, type_name)
            if key not in PAS_TYPES:
                binding.error(where, f"{name}: no C type for the Pascal parameter '{group.strip()}'")
            for _ in names.split(","):
                types.append(PAS_TYPES.get(key, set()))
        c_return = "void" if kind.lower() == "procedure" else {"integer": INT}.get((returns or "").lower())
        if c_return is None:
            binding.error(where, f"{name}: no C type for the return type {returns}")
        declarations.append(Declaration(name, c_return, types, convention, where))
    binding.branches[""] = declarations

    def case_texts(function):
        body = re.search(rf"function\s+{function}\s*\(\s*Code\s*:\s*Integer\s*\)\s*:\s*string\s*;\s*begin(.*?)\bend;",
                         code, re.I | re.S)
        if not body:
            return None
        texts = {}
        for label, statement in re.findall(r"(\d+|else)\s*:?\s*Result\s*:=\s*(.*?);", body.group(1), re.S):
            text = literals(statement, "'", "+")
            if text is not None:
                texts[None if label == "else" else int(label)] = text
        return texts

    version = re.search(r"\bVelnorBindingVersion\s*=\s*'([^']*)'", code)
    binding.version = version.group(1) if version else None
    binding.texts = case_texts("VelnorResultText")
    binding.route_texts = case_texts("VelnorRouteText")


def read_python(binding, source):
    """The Python package: AddIPList's texts (its result texts are compared
    with the header by its own tests, from the installed package)."""
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "_ROUTE_MEANINGS" for t in node.targets):
            binding.route_texts = ast.literal_eval(node.value)
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "__version__" for t in node.targets):
            binding.version = ast.literal_eval(node.value)


READERS = {".cs": read_csharp, ".vb": read_vbnet, ".bas": read_vba, ".pas": read_pascal, ".py": read_python}


def check(binding, functions, texts, version, c_file, include, cc):
    """Compares one binding with the header; returns the C it stands for."""
    c_lines = []
    for branch, declarations in binding.branches.items():
        label = f" ({branch})" if branch else ""
        names = [d.name for d in declarations]
        for what, items in (("not declared", sorted(set(functions) - set(names))),
                            ("not in velnor.h", sorted(set(names) - set(functions))),
                            ("declared twice", sorted({n for n in names if names.count(n) > 1}))):
            if items:
                binding.error(label, f"{what}: {', '.join(items)}")
        for d in declarations:
            if d.name not in functions:
                continue
            returns, params = functions[d.name]
            where = f"{d.where}{label}"
            if d.returns != returns:
                binding.error(where, f"{d.name}: returns {d.returns}, velnor.h {returns}")
            if len(d.params) != len(params):
                binding.error(where, f"{d.name}: {len(d.params)} arguments, velnor.h {len(params)}")
            for n, (accepted, wanted) in enumerate(zip(d.params, params), 1):
                if accepted and wanted not in accepted:
                    binding.error(where, f"{d.name}: argument {n} passes {' or '.join(sorted(accepted))}, "
                                         f"velnor.h takes {wanted}")
            if d.convention != "stdcall":
                binding.error(where, f"{d.name}: calling convention {d.convention}, not stdcall")
            chosen = [wanted if wanted in accepted or not accepted else sorted(accepted)[0]
                      for accepted, wanted in zip(d.params, params)] + [sorted(a)[0] for a in d.params[len(params):] if a]
            call = "VELNOR_CALL " if d.convention == "stdcall" else ""
            c_lines.append(f"{d.returns or 'int'} {call}{d.name}({', '.join(chosen) or 'void'});")
    if binding.version != version:
        binding.error("", f"made for version {binding.version!r}, velnor.h is {version!r}")
    if binding.path.suffix != ".py":
        if binding.texts is None:
            binding.error("", "no result texts found (ResultText / VelnorResultText)")
        elif binding.texts != texts:
            for code in sorted(set(texts) | set(binding.texts), key=lambda c: -1 if c is None else c):
                if binding.texts.get(code) != texts.get(code):
                    binding.error("", f"text of {'the default' if code is None else f'code {code}'}: "
                                      f"{binding.texts.get(code)!r}, velnor.h {texts.get(code)!r}")
    if c_lines:
        c_file.write_text(f"/* The declarations of {binding.path.name}, as C. */\n#include \"velnor.h\"\n\n"
                          + "\n".join(c_lines) + "\n")
        compiled = subprocess.run([cc, "-std=c11", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                                   "-I", include, str(c_file)], capture_output=True, text=True)
        if compiled.returncode != 0:
            binding.error("", "the C declarations do not match velnor.h:\n" + compiled.stderr)
    return len(c_lines)


def main():
    args = checks.arguments(__doc__, ("--include", {"required": True}), ("--cc", {"required": True}),
                            ("files", {"nargs": "+", "type": Path}))
    header = Path(args.include, "velnor.h").read_text(encoding="utf-8")
    functions, texts, version = header_functions(header), header_texts(header), header_version(header)
    route_texts = header_texts(header, "VelnorRouteText")

    def check_header():
        if len(functions) < 19 or None not in texts or not version or \
                not all(route_texts.get(code) for code in (1, 2, 3)):
            return ["cannot read its functions, VelnorResultText, VelnorRouteText or VELNOR_VERSION_STRING"]
        return []

    def check_file(path, scratch):
        if path.suffix not in READERS:
            return [f"no reader for {path.suffix} files"]
        binding = Binding(path)
        READERS[path.suffix](binding, path.read_text(encoding="utf-8"))
        count = check(binding, functions, texts, version, Path(scratch, path.name + ".c"), args.include, args.cc)
        if binding.route_texts is None:
            binding.error("", "no AddIPList texts found (RouteText / VelnorRouteText / _ROUTE_MEANINGS)")
        else:
            for code in (1, 2, 3):
                if binding.route_texts.get(code) != route_texts.get(code):
                    binding.error("", f"AddIPList text of code {code} {binding.route_texts.get(code)!r}, "
                                      f"velnor.h {route_texts.get(code)!r}")
        if not binding.errors:
            print(f"{path.name}: {count} declarations match velnor.h ({args.cc}); texts and version too")
        return binding.errors

    with checks.scratch("velnor-declarations-") as scratch:
        return checks.run([("velnor.h", check_header)] +
                          [(path.name, lambda path=path: check_file(path, scratch)) for path in args.files])


if __name__ == "__main__":
    sys.exit(main())
