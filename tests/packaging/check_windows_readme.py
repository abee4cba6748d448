#!/usr/bin/env python3
"""Checks the README of the Windows kits (packaging/windows/README.md).

    check_windows_readme.py text README SOURCE_DIR
        Written for Windows users: no apt-get, no scripts/ paths;
        SiUSBXp.dll beside VELNOR.dll; the HTML reference; an example in each language, each
        short, and the binding examples use only names their binding file
        declares. (Its result code table is checked with those of the other
        docs: check_result_tables.py.)

    check_windows_readme.py run README SOURCE_DIR CC CXX LIBRARY_DIR
        Natively, inside `velnor-sim --serial com3`: the C and C++ examples
        compiled against velnor.h and the library and run, the Python
        example run with the binding; each against the simulated reader.

    check_windows_readme.py compile README SOURCE_DIR MCS FPC SCRATCH_DIR
        The C# example compiled with its binding by Mono's C# compiler, the
        Delphi example by Free Pascal in Delphi mode (without linking).

    check_windows_readme.py build README KIT_DIR CC CXX SCRATCH_DIR
        Windows builds: the C and C++ examples compiled with MinGW against
        the kit's velnor.h and libVELNOR.dll.a, as a MinGW user builds
        them; the programs import their functions from VELNOR.dll.
"""
import os
import re
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winbin  # noqa: E402

LANGUAGES = ["c", "cpp", "csharp", "vbnet", "vb", "pascal", "python"]
MAX_EXAMPLE_LINES = 30

# The binding file each example uses, and the words of its language (and
# of the runtime it calls) that it may use besides the binding's names.
BINDINGS = {
    "csharp": ("bindings/csharp/Velnor.cs", """
        using System class static void Main var new byte foreach in Console WriteLine BitConverter ToString
        """),
    "vbnet": ("bindings/vb/Velnor.vb", """
        Imports System Text Module Sub Main Try Finally As New End Dim Byte Integer StringBuilder Console WriteLine
        BitConverter ToString
        """),
    "vb": ("bindings/vb/Velnor.bas", """
        Sub Dim As Long String Byte To If Then MsgBox Exit End vbNullChar Debug Print Left InStr Hex
        """),
    "pascal": ("bindings/delphi/Velnor.pas", """
        program APPTYPE CONSOLE uses var array of AnsiChar Byte Integer begin end if then Halt WriteLn PAnsiChar
        """),
    "python": ("bindings/python/velnor/__init__.py", """
        velnor import with as for in print hex upper
        """),
}


def examples(readme):
    """Language -> code of its example (the first block of that language)."""
    found = {}
    for language, code in re.findall(r"^```(\w+)\n(.*?)^```", readme, re.M | re.S):
        found.setdefault(language, code)
    return found


# The names an example declares itself: its program, its variables.
DECLARATIONS = {
    "csharp": [r"\b(?:class|var|int|byte\[\])\s+(\w+)", r"foreach\s*\(\s*[\w\[\]]+\s+(\w+)"],
    "vbnet": [r"\b(?:Module|Sub|Function)\s+(\w+)", r"(?:\bDim|,)\s*(\w+)(?:\(\d*\))?\s+As\b"],
    "vb": [r"\b(?:Module|Sub|Function)\s+(\w+)", r"(?:\bDim|,)\s*(\w+)(?:\(\d*\))?(?:\s+As\b)?"],
    "pascal": [r"\bprogram\s+(\w+)", r"^\s+(\w+)\s*[,:]", r",\s*(\w+)\s*:"],
    "python": [r"\b(?:as|for)\s+(\w+)", r"^\s*(\w+)\s*="],
}


def declared_names(language, code):
    names = set()
    for pattern in DECLARATIONS.get(language, []):
        names.update(re.findall(pattern, code, re.M))
    return names


def code_words(language, code, strings=False):
    """The identifiers of an example (or, with strings, of a binding file),
    without its comments and, unless asked, its strings."""
    if language == "python":
        code = re.sub(r'"""(.*?)"""', '""', code, flags=re.S)
        code = re.sub(r"#.*", "", code)
    elif language in ("vb", "vbnet"):
        code = re.sub(r"'.*", "", code)
    elif language == "pascal":
        code = re.sub(r"\{[^}]*\}|//.*", "", code)
    else:
        code = re.sub(r"//[^\n]*|/\*.*?\*/", "", code, flags=re.S)
    if strings:
        return set(re.findall(r"[A-Za-z_]\w*", code))
    code = re.sub(r'"[^"\n]*"', '""', code)
    if language in ("python", "pascal"):
        code = re.sub(r"'[^'\n]*'", "''", code)
    return set(re.findall(r"[A-Za-z_]\w*", code))


def check_text(readme_path, source):
    errors = []
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    for words in ("apt-get", "scripts/", "sudo "):
        if words in readme:
            errors.append(f"the README speaks of '{words}', which Windows users do not have")
    for words in ("beside `VELNOR.dll`", "never from the current directory", "32-bit", "64-bit",
                  "velnor-<version>-win32.zip", "velnor-<version>-win64.zip", "reference/index.html"):
        if words not in readme:
            errors.append(f"the README does not say '{words}'")

    found = examples(readme)
    for language in LANGUAGES:
        if language not in found:
            errors.append(f"no {language} example")
            continue
        lines = found[language].strip().splitlines()
        if len(lines) > MAX_EXAMPLE_LINES:
            errors.append(f"the {language} example has {len(lines)} lines")
    for language, (path, words) in BINDINGS.items():
        if language not in found:
            continue
        if path not in readme.replace("\\", "/") and os.path.dirname(path) not in readme.replace("\\", "/"):
            errors.append(f"the {language} example does not name its binding {path}")
        binding_path = os.path.join(source, path)
        if not os.path.exists(binding_path):
            errors.append(f"{path}, the binding of the {language} example, does not exist")
            continue
        with open(binding_path, encoding="utf-8", errors="replace") as f:
            declared = code_words(language, f.read(), strings=True)
        code = found[language]
        unknown = sorted(code_words(language, code) - declared - set(words.split()) - declared_names(language, code))
        if unknown:
            errors.append(f"the {language} example uses {unknown}, which {path} does not declare")
    return errors


def compile_example(compiler, language, code, out, flags):
    source = f"{out}.{language}"
    with open(source, "w") as f:
        f.write(code)
    cmd = [compiler, "-x", "c" if language == "c" else "c++", source, "-o", out, *flags]
    built = subprocess.run(cmd, capture_output=True, text=True)
    return None if built.returncode == 0 else f"{language} example does not build: {' '.join(cmd)}\n{built.stderr}"


def check_run(readme_path, source, cc, cxx, library_dir, scratch):
    """Natively against the simulator (machine number 1 on COM3)."""
    errors = []
    with open(readme_path, encoding="utf-8") as f:
        found = examples(f.read())
    os.makedirs(scratch, exist_ok=True)
    flags = ["-I", os.path.join(source, "include"), "-L", library_dir, "-lvelnor", f"-Wl,-rpath,{library_dir}"]
    expected = {
        "c": ["reader: VELNOR-SIM 1.0", "block 0: 00 00 00 00"],
        "cpp": ["2 tag(s) in the field"],
        "python": ["VELNOR-SIM 1.0", "E004010000000001", "E004010000000002", "00000000"],
    }
    for language, compiler in (("c", cc), ("cpp", cxx), ("python", None)):
        program = os.path.join(scratch, f"example_{language}")
        if compiler:
            error = compile_example(compiler, language, found[language], program, flags)
            if error:
                errors.append(error)
                continue
            cmd = [program]
        else:
            with open(program + ".py", "w") as f:
                f.write(found[language])
            cmd = [sys.executable, program + ".py"]
        env = dict(os.environ, PYTHONPATH=os.path.join(source, "bindings", "python"),
                   VELNOR_LIBRARY=os.path.join(library_dir, "libvelnor.so.1"), PYTHONDONTWRITEBYTECODE="1")
        ran = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=60)
        lines = ran.stdout.splitlines()
        if ran.returncode != 0 or lines != expected[language]:
            errors.append(f"{language} example: exit status {ran.returncode}, output {lines}, "
                          f"expected {expected[language]}\n{ran.stderr}")
    # The C++ example wrote "VELN" to block 10 of the simulated tag.
    host, port = os.environ["VELNOR_SIM_CONTROL"].rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=10) as control:
        control.sendall(b"get com3 block 0 10\n")
        reply = control.makefile("r").readline().strip()
    if reply != "ok 56454C4E unlocked":
        errors.append(f"block 10 after the C++ example: {reply}")
    return errors


def check_compile(readme_path, source, mcs, fpc, scratch):
    errors = []
    with open(readme_path, encoding="utf-8") as f:
        found = examples(f.read())
    os.makedirs(scratch, exist_ok=True)
    csharp = os.path.join(scratch, "Example.cs")
    pascal = os.path.join(scratch, "example.pas")
    with open(csharp, "w") as f:
        f.write(found["csharp"])
    with open(pascal, "w") as f:
        f.write(found["pascal"])
    steps = [
        ("csharp", [mcs, f"-out:{os.path.join(scratch, 'Example.exe')}", csharp,
                    os.path.join(source, "bindings", "csharp", "Velnor.cs")]),
        ("pascal", [fpc, "-Mdelphi", "-Cn", f"-FU{scratch}", f"-FE{scratch}",
                    f"-Fu{os.path.join(source, 'bindings', 'delphi')}", pascal]),
    ]
    for language, cmd in steps:
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            errors.append(f"the {language} example does not compile: {' '.join(cmd)}\n{done.stdout}{done.stderr}")
    return errors


def check_build(readme_path, kit, cc, cxx, scratch):
    """With MinGW against the kit: the programs import from VELNOR.dll."""
    errors = []
    with open(readme_path, encoding="utf-8") as f:
        found = examples(f.read())
    os.makedirs(scratch, exist_ok=True)
    flags = ["-I", kit, "-L", kit, "-lVELNOR", "-static"]
    for language, compiler, used in (("c", cc, {"OpenComm", "ReadVersion", "ReadBlock", "StopComm"}),
                                     ("cpp", cxx, {"OpenComm", "ReadUID", "WriteBlock", "StopComm"})):
        program = os.path.join(scratch, f"example_{language}.exe")
        error = compile_example(compiler, language, found[language], program, flags)
        if error:
            errors.append(error)
            continue
        with open(program, "rb") as f:
            imported = winbin.PeFile(f.read()).imports().get("VELNOR.dll", [])
        if set(imported) != used:
            errors.append(f"{language} example imports {sorted(imported)} from VELNOR.dll, expected {sorted(used)}")
    return errors


def main():
    mode, readme = sys.argv[1], sys.argv[2]
    if mode == "text":
        errors = check_text(readme, sys.argv[3])
    elif mode == "run":
        errors = check_run(readme, *sys.argv[3:7], scratch=sys.argv[7])
    elif mode == "compile":
        errors = check_compile(readme, *sys.argv[3:7])
    elif mode == "build":
        errors = check_build(readme, *sys.argv[3:7])
    else:
        errors = [f"unknown mode {mode}"]
    for error in errors:
        print(f"error: {error}", file=sys.stderr)
    if not errors:
        print(f"{readme}: {mode} checks passed")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
