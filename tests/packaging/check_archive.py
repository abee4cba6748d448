#!/usr/bin/env python3
"""Checks a Windows product archive, velnor-<version>-win32.zip or -win64.zip,
as a host developer gets it:

- one folder named as the archive, holding exactly the files a kit holds,
  never the test stand-in SiUSBXp.dll;
- the copies from the source tree unchanged (header, .def, the tool's guide,
  LICENSE, CHANGELOG, bindings), the VB modules with CRLF line ends
  throughout; the README and the C#, Lazarus and Pascal projects made from
  their templates for the kit's width, each file a project names there;
- the Python wheel for Windows of the kit's width (win32, win_amd64), for
  this version and Python 3.8 on, holding the package's source and the
  kit's VELNOR.dll;
- the CHANGELOG's newest release is this version;
- VELNOR.dll and velnor.exe: the architecture's machine, stripped, system
  imports only, a version resource of this version; the DLL exports the 19
  plain names and names its debug file, which lies beside it and whose
  checksum matches;
- VELNOR.lib (MSVC): one short import member per export, each importing the
  plain name from VELNOR.dll through the symbols callers reference
  (_ReadBlock@16 and __imp__ReadBlock@16 on 32-bit, ReadBlock and
  __imp_ReadBlock on 64-bit), and the import descriptor members;
- libVELNOR.dll.a (MinGW): the same symbols, each importing the plain name;
- reference/: the HTML reference of this version, whose page of velnor.h
  documents every export; nothing else but doxygen's own files there.

    check_archive.py ARCHIVE SOURCE_DIR BITS VERSION DEBUG_FILE
"""
import io
import os
import re
import sys
import zipfile
import zlib

import check_release
import winbin

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "user32.dll", "advapi32.dll", "ntdll.dll", "version.dll"}

# Name in the archive -> path in the source tree, for the files packed as
# they are.
COPIES = {
    "velnor.h": "include/velnor.h",
    "docs/CLI.md": "docs/CLI.md",
    "LICENSE": "LICENSE",
    "CHANGELOG.md": "CHANGELOG.md",
    "bindings/csharp/Velnor.cs": "bindings/csharp/Velnor.cs",
    "bindings/delphi/Velnor.pas": "bindings/delphi/Velnor.pas",
    "bindings/vb/Velnor.bas": "bindings/vb/Velnor.bas",
    "bindings/vb/Velnor.vb": "bindings/vb/Velnor.vb",
    "bindings/python/velnor/__init__.py": "bindings/python/velnor/__init__.py",
    "THIRD_PARTY_NOTICES.txt": "packaging/windows/THIRD_PARTY_NOTICES.txt",
    "examples/velnor_kit.cmake": "examples/velnor_kit.cmake",
    "examples/c/CMakeLists.txt": "examples/c/CMakeLists.txt",
    "examples/c/example.c": "examples/c/example.c",
    "examples/c/load_at_run_time.c": "examples/c/load_at_run_time.c",
    "examples/cpp/CMakeLists.txt": "examples/cpp/CMakeLists.txt",
    "examples/cpp/example.cpp": "examples/cpp/example.cpp",
    "examples/csharp/Example.cs": "examples/csharp/Example.cs",
    "examples/python/example.py": "examples/python/example.py",
    "examples/vba/Example.bas": "examples/vba/Example.bas",
}
# Name in the archive -> template in the source tree, for the files made for
# the kit's width.
TEMPLATES = {
    "README.md": "packaging/windows/README.md",
    "examples/csharp/VelnorExample.csproj": "examples/csharp/VelnorExample.csproj.in",
    "examples/delphi/VelnorExample.dpr": "examples/delphi/VelnorExample.dpr.in",
    "examples/delphi/VelnorExample.lpi": "examples/delphi/VelnorExample.lpi.in",
}
BUILT = {"VELNOR.dll", "VELNOR.dll.debug", "VELNOR.lib", "libVELNOR.dll.a", "velnor.def", "velnor.exe"}
# The HTML reference: its folder, its start page and the page of velnor.h.
REFERENCE = "reference/"
REFERENCE_PAGES = {"reference/index.html", "reference/velnor_8h.html"}
REFERENCE_KINDS = (".html", ".css", ".js", ".png", ".svg")
# The VB6 and VBA editors import modules with CRLF line ends only.
CRLF_FILES = ["bindings/vb/Velnor.bas", "bindings/vb/Velnor.vb", "examples/vba/Example.bas"]
# The wheel's platform tag, by the kit's width.
WHEEL_PLATFORMS = {32: "win32", 64: "win_amd64"}
# What the templates take, by the kit's width: the C# platform, Visual
# Studio's, the pointer size, Free Pascal's CPU and OS.
TEMPLATE_VALUES = {
    32: {"VELNOR_EXAMPLE_PLATFORM": "x86", "VELNOR_KIT_VS_PLATFORM": "Win32", "VELNOR_KIT_BITS": "32",
         "VELNOR_KIT_POINTER_BYTES": "4", "VELNOR_KIT_FPC_CPU": "i386", "VELNOR_KIT_FPC_OS": "win32"},
    64: {"VELNOR_EXAMPLE_PLATFORM": "x64", "VELNOR_KIT_VS_PLATFORM": "x64", "VELNOR_KIT_BITS": "64",
         "VELNOR_KIT_POINTER_BYTES": "8", "VELNOR_KIT_FPC_CPU": "x86_64", "VELNOR_KIT_FPC_OS": "win64"},
}


def made_for(text, bits):
    """A template's text as the kit of that width holds it."""
    for name, value in TEMPLATE_VALUES[bits].items():
        text = text.replace(f"@{name}@", value)
    return text


def wheel_name(version, bits):
    return f"bindings/python/velnor-{version}-py3-none-{WHEEL_PLATFORMS[bits]}.whl"


class Checker:
    def __init__(self):
        self.errors = []

    def expect(self, condition, message):
        if not condition:
            self.errors.append(message)
        return condition


def def_exports(text):
    """Export name -> stdcall argument size (None without one) from a .def."""
    entries = {}
    body = text.split("EXPORTS", 1)[1]
    for line in body.splitlines():
        line = line.split(";")[0].strip()
        if line:
            name, _, size = line.partition("@")
            entries[name] = int(size) if size else None
    return entries


def check_binary(c, name, data, bits, version, copyright_line, is_dll):
    try:
        pe = winbin.PeFile(data)
    except ValueError as error:
        c.expect(False, f"{name}: {error}")
        return None
    c.expect(pe.machine == winbin.MACHINES[bits], f"{name}: machine {pe.machine:#x}, not the {bits}-bit one")
    c.expect(pe.is_dll == is_dll, f"{name}: {'not ' if is_dll else ''}a DLL")
    c.expect(pe.symbol_count == 0, f"{name}: not stripped ({pe.symbol_count} symbols)")
    debug_sections = [s[0] for s in pe.sections if s[0].startswith(".debug")]
    c.expect(not debug_sections, f"{name}: carries debug sections {debug_sections}")
    allowed = SYSTEM_DLLS | ({"velnor.dll"} if not is_dll else set())
    foreign = sorted(d for d in pe.imported_dlls() if d.lower() not in allowed)
    c.expect(not foreign, f"{name}: imports non-system DLLs {foreign}")

    check_version_resource(c, name, pe, version, copyright_line)
    return pe


def check_version_resource(c, name, pe, version, copyright_line):
    """The program's or DLL's version resource: this version, its own file
    name and kind, the product, a description, the copyright of LICENSE."""
    resource = pe.version_resource()
    if c.expect(resource is not None, f"{name}: no version resource"):
        numbers = tuple(int(part) for part in version.split(".")) + (0,)
        c.expect(resource["file"] == numbers, f"{name}: file version {resource['file']}, expected {numbers}")
        c.expect(resource["product"] == numbers, f"{name}: product version {resource['product']}")
        c.expect(resource["type"] == (2 if pe.is_dll else 1), f"{name}: file type {resource['type']}")
        strings = resource["strings"]
        expected = {"ProductName": "VELNOR", "FileVersion": version, "ProductVersion": version,
                    "OriginalFilename": os.path.basename(name), "LegalCopyright": copyright_line + ", MIT License"}
        for key, value in expected.items():
            c.expect(strings.get(key) == value, f"{name}: {key} is {strings.get(key)!r}, expected {value!r}")
        c.expect(bool(strings.get("FileDescription")), f"{name}: no FileDescription")


def check_reference(c, files, exports, version):
    """The reference of this version documents every export."""
    for page in sorted(REFERENCE_PAGES):
        text = files.get(page, b"").decode("utf-8", "replace")
        if not c.expect(text, f"no {page}"):
            continue
        number = re.search(r'<span id="projectnumber">([^<]*)</span>', text)
        c.expect(number and number.group(1).replace("&#160;", " ").strip() == version,
                 f"{page} is the reference of {number.group(1) if number else 'no version'}, not {version}")
    header_page = files.get("reference/velnor_8h.html", b"").decode("utf-8", "replace")
    # Each documented function has a heading of its own (doxygen's "memdoc" title).
    titled = set(re.findall(r'<h2 class="memtitle">.*?</span>(\w+)\(\)</h2>', header_page))
    undocumented = sorted(set(exports) - titled)
    c.expect(not undocumented, f"the reference does not document {undocumented}")
    # The prototypes as the 32-bit DLL has them, so that one copied into a
    # host's own declaration keeps the convention; and a function-pointer
    # type of that convention for each export.
    stdcall = set(re.findall(r'<td class="memname">\w+ __stdcall (\w+) </td>', header_page))
    plain = sorted(set(exports) - stdcall)
    c.expect(not plain, f"the reference shows {plain} without __stdcall")
    typed = set(re.findall(r'typedef \w+\(__stdcall \*&#160;</td><td class="memItemRight" valign="bottom">'
                           r'<b>Velnor(\w+)Proc</b>', header_page))
    untyped = sorted(set(exports) - typed)
    c.expect(not untyped, f"the reference has no __stdcall function-pointer type for {untyped}")


def expected_symbols(exports, bits):
    """Export name -> (symbol, import symbol) that callers reference."""
    if bits == 32:
        return {name: (f"_{name}@{size}", f"__imp__{name}@{size}") for name, size in exports.items()}
    return {name: (name, f"__imp_{name}") for name in exports}


def check_msvc_library(c, data, exports, bits, dll_exports):
    try:
        lib = winbin.ImportLibrary(data)
    except ValueError as error:
        c.expect(False, f"VELNOR.lib: {error}")
        return
    imported = set()
    for name, symbols in expected_symbols(exports, bits).items():
        for symbol in symbols:
            if not c.expect(symbol in lib.symbols, f"VELNOR.lib: no symbol {symbol}"):
                continue
            member = lib.short_import(symbol)
            if not c.expect(member is not None, f"VELNOR.lib: {symbol} is not in a short import member"):
                continue
            c.expect(member["machine"] == winbin.MACHINES[bits], f"VELNOR.lib: {symbol}: machine {member['machine']:#x}")
            c.expect(member["type"] == winbin.IMPORT_CODE, f"VELNOR.lib: {symbol}: not a code import")
            c.expect(member["dll"] == "VELNOR.dll", f"VELNOR.lib: {symbol} imports from {member['dll']}")
            c.expect(member["symbol"] == symbols[0], f"VELNOR.lib: {symbol} is defined as {member['symbol']}")
            plain = winbin.imported_name(member["symbol"], member["name_type"])
            c.expect(plain == name, f"VELNOR.lib: {symbol} imports {plain!r} (name type {member['name_type']})")
            imported.add(plain)
    c.expect(imported == set(dll_exports), f"VELNOR.lib imports {sorted(imported)}, the DLL exports {sorted(dll_exports)}")
    for descriptor in ("__IMPORT_DESCRIPTOR_VELNOR", "__NULL_IMPORT_DESCRIPTOR", "\x7fVELNOR_NULL_THUNK_DATA"):
        c.expect(descriptor in lib.symbols, f"VELNOR.lib: no member {descriptor!r}")


def check_mingw_library(c, data, exports, bits):
    try:
        lib = winbin.ImportLibrary(data)
    except ValueError as error:
        c.expect(False, f"libVELNOR.dll.a: {error}")
        return
    for name, symbols in expected_symbols(exports, bits).items():
        for symbol in symbols:
            c.expect(symbol in lib.symbols, f"libVELNOR.dll.a: no symbol {symbol}")
        if symbols[1] in lib.symbols:
            hint_name = lib.coff_section(symbols[1], ".idata$6") or b""
            imported = hint_name[2:].split(b"\0")[0].decode("latin-1")
            c.expect(imported == name, f"libVELNOR.dll.a: {symbols[1]} imports {imported!r}")
    dll_names = [lib.coff_section(s, ".idata$7") for s in lib.symbols if s.endswith("_iname")]
    c.expect(dll_names and dll_names[0].split(b"\0")[0] == b"VELNOR.dll",
             f"libVELNOR.dll.a: the DLL name is {dll_names}")


def check_wheel(c, data, version, source, bits, dll):
    """A wheel of this version for Windows of the kit's width only: the
    package's source, the kit's VELNOR.dll inside the package (where the
    binding loads it from first) and the metadata, nothing else."""
    try:
        wheel = zipfile.ZipFile(io.BytesIO(data))
    except zipfile.BadZipFile as error:
        c.expect(False, f"the wheel: {error}")
        return
    info = f"velnor-{version}.dist-info"
    names = set(wheel.namelist())
    expected = {"velnor/__init__.py", "velnor/VELNOR.dll", f"{info}/METADATA", f"{info}/WHEEL", f"{info}/RECORD",
                f"{info}/top_level.txt"}
    c.expect(names == expected, f"the wheel: missing {sorted(expected - names)}, unexpected {sorted(names - expected)}")
    if "velnor/__init__.py" in names:
        with open(os.path.join(source, "bindings/python/velnor/__init__.py"), "rb") as f:
            c.expect(wheel.read("velnor/__init__.py") == f.read(), "the wheel's velnor/__init__.py differs from the source")
    if "velnor/VELNOR.dll" in names:
        inside = wheel.read("velnor/VELNOR.dll")
        machine = winbin.PeFile(inside).machine
        c.expect(machine == winbin.MACHINES[bits], f"the wheel's VELNOR.dll: machine {machine:#x}, not the {bits}-bit one")
        c.expect(inside == dll, "the wheel's VELNOR.dll is not the kit's")
    fields = {}
    for member in ("METADATA", "WHEEL"):
        if f"{info}/{member}" in names:
            for line in wheel.read(f"{info}/{member}").decode("utf-8").splitlines():
                key, _, value = line.partition(": ")
                fields.setdefault(key, value)
    for key, value in {"Version": version, "Requires-Python": ">=3.8",
                       "Tag": f"py3-none-{WHEEL_PLATFORMS[bits]}"}.items():
        c.expect(fields.get(key) == value, f"the wheel's {key} is {fields.get(key)!r}, expected {value!r}")


def check_templates(c, files, source, bits):
    """The files made for the kit's width: each its template with the
    values of that width and nothing left to fill, and every file a project
    names there in the kit."""
    for name, template in TEMPLATES.items():
        if name not in files:
            continue
        with open(os.path.join(source, template), encoding="utf-8") as f:
            wanted = made_for(f.read(), bits)
        text = files[name].decode("utf-8")
        c.expect(text == wanted, f"{name} is not {template} made for {bits} bits")
        left = re.findall(r"@VELNOR_\w+@", text)
        c.expect(not left, f"{name} leaves {left} unfilled")
        for path in re.findall(r'(?:Include|Filename Value)="([^"]+)"|\bin \'([^\']+)\'', text):
            path = next(p for p in path if p)
            if path == "VelnorExample":
                continue  # the program the Lazarus project makes
            named = os.path.normpath(os.path.join(os.path.dirname(name), path.replace("\\", "/")))
            c.expect(named in files, f"{name} names {path}, which is not in the kit")


def main():
    archive, source, bits, version, debug_file = sys.argv[1:6]
    bits = int(bits)
    c = Checker()
    folder = os.path.basename(archive)[:-len(".zip")]
    with zipfile.ZipFile(archive) as z:
        entries = {n for n in z.namelist() if not n.endswith("/")}
        files = {n[len(folder) + 1:]: z.read(n) for n in entries if n.startswith(folder + "/")}
    outside = sorted(n for n in entries if not n.startswith(folder + "/"))
    c.expect(not outside, f"files outside the folder {folder}/: {outside}")
    names = set(files)

    expected = BUILT | set(COPIES) | set(TEMPLATES) | {wheel_name(version, bits)}
    reference_files = {n for n in names if n.startswith(REFERENCE)}
    others = names - reference_files
    c.expect(others == expected, f"missing {sorted(expected - others)}, unexpected {sorted(others - expected)}")
    foreign = sorted(n for n in reference_files if not n.endswith(REFERENCE_KINDS))
    c.expect(not foreign, f"the reference holds files of other kinds than doxygen's pages: {foreign}")
    stand_ins = [n for n in names if os.path.basename(n).lower().startswith("siusbxp")]
    c.expect(not stand_ins, f"the test stand-in of the vendor library is packed: {stand_ins}")

    for name, path in COPIES.items():
        if name in files:
            with open(os.path.join(source, path), "rb") as f:
                c.expect(files[name] == f.read(), f"{name} differs from {path}")
    for name in CRLF_FILES:
        data = files.get(name, b"")
        bare = data.replace(b"\r\n", b"")
        bare_lf = bare.count(b"\n")
        c.expect(data.endswith(b"\r\n") and not bare_lf and b"\r" not in bare,
                 f"{name}: not CRLF throughout ({bare_lf} lines end in a bare LF)")
    if wheel_name(version, bits) in files:
        check_wheel(c, files[wheel_name(version, bits)], version, source, bits, files.get("VELNOR.dll"))
    check_templates(c, files, source, bits)
    newest = check_release.newest_release(files.get("CHANGELOG.md", b"").decode("utf-8"))
    c.expect(newest == version, f"the kit is version {version}, its CHANGELOG.md's newest release {newest}")

    with open(os.path.join(source, "src/exports/velnor.def")) as f:
        source_def = f.read()
    shipped_def = files.get("velnor.def", b"").decode("latin-1")
    wanted_def = source_def if bits == 32 else re.sub(r"@[0-9]+$", "", source_def, flags=re.M)
    c.expect(shipped_def == wanted_def, f"velnor.def is not the {bits}-bit .def")
    exports = def_exports(source_def if bits == 32 else wanted_def)
    c.expect(len(exports) == 19, f"the .def lists {len(exports)} exports")

    with open(os.path.join(source, "LICENSE")) as f:
        copyright_line = next(line.strip() for line in f if line.startswith("Copyright "))

    dll = None
    if "VELNOR.dll" in files:
        dll = check_binary(c, "VELNOR.dll", files["VELNOR.dll"], bits, version, copyright_line, True)
    if dll:
        c.expect(sorted(dll.exports()) == sorted(exports), f"VELNOR.dll exports {sorted(dll.exports())}")
        link = dll.debug_link()
        if c.expect(link is not None, "VELNOR.dll names no debug file"):
            with open(debug_file, "rb") as f:
                built_debug = f.read()
            crc = zlib.crc32(built_debug)
            c.expect(link == (os.path.basename(debug_file), crc),
                     f"VELNOR.dll names debug file {link}, not {os.path.basename(debug_file)} with CRC {crc:#x}")
            c.expect(files.get(link[0]) == built_debug, f"the kit's {link[0]} is not the DLL's debug file")
    if "velnor.exe" in files:
        check_binary(c, "velnor.exe", files["velnor.exe"], bits, version, copyright_line, False)
    if "VELNOR.lib" in files and dll:
        check_msvc_library(c, files["VELNOR.lib"], exports, bits, dll.exports())
    if "libVELNOR.dll.a" in files:
        check_mingw_library(c, files["libVELNOR.dll.a"], exports, bits)
    check_reference(c, files, exports, version)

    for error in c.errors:
        print(f"error: {error}", file=sys.stderr)
    if not c.errors:
        print(f"{archive}: {len(names)} files in {folder}/: {', '.join(sorted(names))}")
    return 1 if c.errors else 0


if __name__ == "__main__":
    sys.exit(main())
