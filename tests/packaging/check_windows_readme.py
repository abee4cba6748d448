#!/usr/bin/env python3
"""Checks the README of the Windows kits (packaging/windows/README.md).

    check_windows_readme.py text README SOURCE_DIR
        Written for Windows users: no apt-get, no scripts/ paths;
        SiUSBXp.dll beside VELNOR.dll; the HTML reference; both widths and
        what a mismatch looks like; an example in each language, each short,
        each defaulting to the reader the simulator kit's README starts, and
        the binding examples use only names their binding file declares.
        (Its result code table is checked with those of the other docs:
        check_result_tables.py.)

    check_windows_readme.py run README SOURCE_DIR CC CXX LIBRARY_DIR SCRATCH_DIR ADDRESS
        Natively, inside `velnor-sim --tcp ADDRESS`: the C and C++ examples
        compiled against velnor.h and the library and run, the Python
        example run with the binding; each given ADDRESS on its command
        line, each against the simulated reader.

    check_windows_readme.py compile README SOURCE_DIR MCS FPC SCRATCH_DIR
        The C# example compiled with its binding by Mono's C# compiler, the
        Delphi example by Free Pascal in Delphi mode (without linking).

    check_windows_readme.py build README KIT_DIR CC CXX SCRATCH_DIR
        Windows builds: the C and C++ examples compiled with MinGW against
        the kit's velnor.h and libVELNOR.dll.a, as a MinGW user builds
        them; the programs import their functions from VELNOR.dll.

    check_windows_readme.py kit KIT_ZIP SIM_KIT_ZIP CC CXX SCRATCH_DIR --native-lib DIR
                            [--python PY] [--mcs MCS --mono MONO] [--fpc FPC]
        64-bit Windows builds, inside a Wine prefix of their own
        (tests/windows/with-wine-prefix.sh): both kits unpacked; the
        simulator kit's velnor-sim.exe serving reader 1 under Wine on a
        loopback address free at the time; the examples of the unpacked
        kit's README, as printed, each given that address: C and C++ built
        with MinGW and run under Wine beside the kit's VELNOR.dll; C# with
        the kit's Velnor.cs under Mono, Delphi with the kit's Velnor.pas by
        Free Pascal, and Python from the kit's wheel installed offline into
        a new environment, these three on the native library in DIR.
"""
import argparse
import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "sim"))
import winbin  # noqa: E402
from simulator_process import Simulator, run_program  # noqa: E402

LANGUAGES = ["c", "cpp", "csharp", "vbnet", "vb", "pascal", "python"]
MAX_EXAMPLE_LINES = 30

# The binding file each example uses, and the words of its language (and
# of the runtime it calls) that it may use besides the binding's names.
BINDINGS = {
    "csharp": ("bindings/csharp/Velnor.cs", """
        using System class static void Main var new byte foreach in Console WriteLine BitConverter ToString
        string args Length
        """),
    "vbnet": ("bindings/vb/Velnor.vb", """
        Imports System Text Module Sub Main Try Finally As New End Dim Byte Integer StringBuilder Console WriteLine
        BitConverter ToString String If args Length
        """),
    "vb": ("bindings/vb/Velnor.bas", """
        Sub Dim As Long String Byte To If Then MsgBox Exit End vbNullChar Debug Print Left InStr Hex
        """),
    "pascal": ("bindings/delphi/Velnor.pas", """
        program APPTYPE CONSOLE uses var array of AnsiChar Byte Integer begin end if then Halt WriteLn PAnsiChar
        AnsiString ParamCount ParamStr
        """),
    "python": ("bindings/python/velnor/__init__.py", """
        velnor import with as for in print hex upper sys argv if else len
        """),
}
# What each example prints against the simulator's reader 1 in its start
# state (two tags; the C++ example writes block 10 and prints no text).
EXPECTED = {
    "c": ["reader: VELNOR-SIM 1.0", "block 0: 00 00 00 00"],
    "cpp": ["2 tag(s) in the field"],
    "csharp": ["VELNOR-SIM 1.0", "E0-04-01-00-00-00-00-01", "E0-04-01-00-00-00-00-02"],
    "pascal": ["reader: VELNOR-SIM 1.0", "block 0: 0 0 0 0"],
    "python": ["VELNOR-SIM 1.0", "E004010000000001", "E004010000000002", "00000000"],
}
# The functions the C and C++ examples import from VELNOR.dll.
IMPORTS = {"c": {"AddIPList", "ReadVersion", "ReadBlock", "StopComm"},
           "cpp": {"AddIPList", "ReadUID", "WriteBlock", "StopComm"}}


def examples(readme):
    """Language -> code of its example (the first block of that language)."""
    found = {}
    for language, code in re.findall(r"^```(\w+)\n(.*?)^```", readme, re.M | re.S):
        found.setdefault(language, code)
    return found


# The names an example declares itself: its program, its variables.
DECLARATIONS = {
    "csharp": [r"\b(?:class|var|int|byte\[\]|string|string\[\])\s+(\w+)", r"foreach\s*\(\s*[\w\[\]]+\s+(\w+)"],
    "vbnet": [r"\b(?:Module|Sub|Function)\s+(\w+)", r"(?:\bDim|,|\()\s*(\w+)(?:\(\d*\))?\s+As\b"],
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
                  "velnor-<version>-win32.zip", "velnor-<version>-win64.zip", "velnor-<version>-sim-win32.zip", "reference/index.html",
                  "Environment.Is64BitProcess", "SetDllDirectory", "NativeLibrary", "LoadLibrary", "#If Win64",
                  "0xc000007b", "193", "BadImageFormatException", "run-time error 48", "run-time error 53",
                  "velnor-<version>-py3-none-any.whl", "C# 4", "VB 14", "Delphi 2009", "Python 3.8"):
        if words not in readme:
            errors.append(f"the README does not say '{words}'")

    found = examples(readme)
    # Each example reaches, by default, the reader that the simulator kit's
    # README starts.
    with open(os.path.join(source, "tools", "sim", "kit", "README.md"), encoding="utf-8") as f:
        simulator = re.search(r"^velnor-sim\.exe --tcp ([\d.]+)$", f.read(), re.M)
    if not simulator:
        errors.append("tools/sim/kit/README.md starts no reader with 'velnor-sim.exe --tcp ADDRESS'")
    elif f"velnor-sim.exe --tcp {simulator.group(1)}" not in readme:
        errors.append(f"the README does not point to the simulator kit's 'velnor-sim.exe --tcp {simulator.group(1)}'")
    for language in LANGUAGES:
        if language not in found:
            errors.append(f"no {language} example")
            continue
        lines = found[language].strip().splitlines()
        if len(lines) > MAX_EXAMPLE_LINES:
            errors.append(f"the {language} example has {len(lines)} lines")
        if simulator and not re.search(rf"[\"']{re.escape(simulator.group(1))}[\"']", found[language]):
            errors.append(f"the {language} example does not default to the simulator kit's {simulator.group(1)}")
        if "OpenComm(3)" not in found[language] and "open_serial(3)" not in found[language] \
                and "OpenSerial(3)" not in found[language]:
            errors.append(f"the {language} example does not name the COM3 variant")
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


def compare(errors, language, ran, expected=None, what=None):
    """The run's output against what the example of `language` prints."""
    status, out, stderr = ran
    lines = out.splitlines()
    expected = EXPECTED[language] if expected is None else expected
    what = what or f"{language} example"
    if status != 0 or lines != expected:
        errors.append(f"{what}: exit status {status}, output {lines}, expected {expected}\n{stderr}")
    else:
        print(f"{what}: {lines}")


def control(address, line):
    """One line to the simulator's control port at `address` (host:port); its reply."""
    host, port = address.rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=10) as sock:
        sock.sendall(line.encode() + b"\n")
        return sock.makefile("r").readline().strip()


def check_block_written(errors, control_address, endpoint):
    # The C++ example wrote "VELN" to block 10 of the simulated tag.
    reply = control(control_address, f"get {endpoint} block 0 10")
    if reply != "ok 56454C4E unlocked":
        errors.append(f"block 10 after the C++ example: {reply}")


def check_run(readme_path, source, cc, cxx, library_dir, scratch, address):
    """Natively against the simulator (machine number 1 at `address`)."""
    errors = []
    with open(readme_path, encoding="utf-8") as f:
        found = examples(f.read())
    os.makedirs(scratch, exist_ok=True)
    flags = ["-I", os.path.join(source, "include"), "-L", library_dir, "-lvelnor", f"-Wl,-rpath,{library_dir}"]
    for language, compiler in (("c", cc), ("cpp", cxx), ("python", None)):
        program = os.path.join(scratch, f"example_{language}")
        if compiler:
            error = compile_example(compiler, language, found[language], program, flags)
            if error:
                errors.append(error)
                continue
            cmd = [program, address]
        else:
            with open(program + ".py", "w") as f:
                f.write(found[language])
            cmd = [sys.executable, program + ".py", address]
        env = dict(os.environ, PYTHONPATH=os.path.join(source, "bindings", "python"),
                   VELNOR_LIBRARY=os.path.join(library_dir, "libvelnor.so.1"), PYTHONDONTWRITEBYTECODE="1")
        compare(errors, language, run_program(cmd, env=env))
    check_block_written(errors, os.environ["VELNOR_SIM_CONTROL"], address)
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
    for language, compiler in (("c", cc), ("cpp", cxx)):
        program = os.path.join(scratch, f"example_{language}.exe")
        error = compile_example(compiler, language, found[language], program, flags)
        if error:
            errors.append(error)
            continue
        with open(program, "rb") as f:
            imported = winbin.PeFile(f.read()).imports().get("VELNOR.dll", [])
        if set(imported) != IMPORTS[language]:
            errors.append(f"{language} example imports {sorted(imported)} from VELNOR.dll, "
                          f"expected {sorted(IMPORTS[language])}")
    return errors


def start_windows_simulator(wine, sim):
    """velnor-sim.exe serving reader 1 (its default machine number) on a
    loopback address that no other process holds, which it picks itself.
    The simulator and the address."""
    simulator = Simulator([wine, sim, "--tcp", "auto"])
    return simulator, simulator.exports["VELNOR_SIM_TCP"]


def check_kit(args):
    """The unpacked kits' examples against the Windows simulator (see the
    module's notes)."""
    errors = []
    scratch = os.path.abspath(args.scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    for archive, where in ((args.kit, "kit"), (args.sim_kit, "sim")):
        with zipfile.ZipFile(archive) as z:
            z.extractall(os.path.join(scratch, where))
    kit = os.path.join(scratch, "kit", os.path.basename(args.kit)[:-len(".zip")])
    sims = glob.glob(os.path.join(scratch, "sim", "**", "velnor-sim.exe"), recursive=True)
    native_lib = os.path.join(args.native_lib, "libvelnor.so.1")
    if not os.path.isfile(native_lib):
        print(f"skipped: no native library at {native_lib} (build the native preset first)")
        return None
    if not sims:
        return [f"no velnor-sim.exe in {args.sim_kit}"]
    with open(os.path.join(kit, "README.md"), encoding="utf-8") as f:
        found = examples(f.read())

    wine, server = os.environ["VELNOR_WINE64"], os.environ["VELNOR_WINESERVER"]
    subprocess.run([server, "-p"], check=True)  # one Wine server for every program
    simulator, address = start_windows_simulator(wine, sims[0])
    control_address = "%s:%d" % simulator.control
    print(f"velnor-sim.exe from {os.path.basename(args.sim_kit)} serves reader 1 at {address}")
    try:
        # C and C++: built with MinGW against the kit, run under Wine from a
        # folder that holds the kit's VELNOR.dll.
        program_dir = os.path.join(scratch, "program")
        os.makedirs(program_dir)
        shutil.copy(os.path.join(kit, "VELNOR.dll"), program_dir)
        for language, compiler in (("c", args.cc), ("cpp", args.cxx)):
            program = os.path.join(program_dir, f"example_{language}.exe")
            error = compile_example(compiler, language, found[language], program,
                                    ["-I", kit, "-L", kit, "-lVELNOR", "-static"])
            if error:
                errors.append(error)
                continue
            compare(errors, language, run_program([wine, program, address], cwd=program_dir))
        check_block_written(errors, control_address, address)

        # The DLL's file version, read from its version resource as the
        # bindings read it on Windows.
        version = re.fullmatch(r"velnor-([\d.]+)-win64\.zip", os.path.basename(args.kit)).group(1)
        program = os.path.join(program_dir, "loaded_dll_version.exe")
        built = run_program([args.cc, os.path.join(HERE, "loaded_dll_version.c"), "-o", program, "-I", kit,
                             "-L", kit, "-lVELNOR", "-lversion", "-static", "-Wall", "-Wextra", "-Werror"])
        if built[0] != 0:
            errors.append(f"loaded_dll_version.c does not build: {built}")
        else:
            compare(errors, "c", run_program([wine, program], cwd=program_dir), [f"{version}.0"],
                    "the loaded VELNOR.dll's file version")

        # C#, Delphi and Python: the kit's bindings on the native library.
        if args.mcs and args.mono:
            exe = os.path.join(scratch, "Example.exe")
            with open(os.path.join(scratch, "Example.cs"), "w") as f:
                f.write(found["csharp"])
            with open(exe + ".config", "w") as f:
                f.write(f'<configuration><dllmap dll="VELNOR.dll" target="{native_lib}" /></configuration>\n')
            built = run_program([args.mcs, "-nologo", f"-out:{exe}", os.path.join(scratch, "Example.cs"),
                                 os.path.join(kit, "bindings", "csharp", "Velnor.cs")])
            if built[0] != 0:
                errors.append(f"the C# example does not build: {built}")
            else:
                compare(errors, "csharp", run_program([args.mono, exe, address]))
        else:
            print("not run: the C# example (no mcs or mono)")
        if args.fpc:
            pascal = os.path.join(scratch, "pascal")
            os.makedirs(pascal)
            with open(os.path.join(pascal, "example.pas"), "w") as f:
                f.write(found["pascal"])
            built = run_program([args.fpc, "-Mdelphi", f"-FU{pascal}", f"-FE{pascal}",
                                 f"-Fu{os.path.join(kit, 'bindings', 'delphi')}", f"-Fl{args.native_lib}",
                                 os.path.join(pascal, "example.pas")])
            if built[0] != 0:
                errors.append(f"the Delphi example does not build: {built}")
            else:
                env = dict(os.environ, LD_LIBRARY_PATH=args.native_lib)
                compare(errors, "pascal", run_program([os.path.join(pascal, "example"), address], env=env))
        else:
            print("not run: the Delphi example (no fpc)")
        if args.python:
            errors += check_wheel_example(args.python, kit, found["python"], scratch, native_lib, address)
        else:
            print("not run: the Python example (no Python with venv)")
    finally:
        simulator.stop()
        subprocess.run([server, "-k"], check=False)
    return errors


def check_wheel_example(python, kit, code, scratch, native_lib, address):
    """The kit's wheel installed with pip into a new environment, with no
    index to reach; the Python example run from there."""
    wheels = glob.glob(os.path.join(kit, "bindings", "python", "velnor-*-py3-none-any.whl"))
    if len(wheels) != 1:
        return [f"the kit holds {len(wheels)} wheels: {wheels}"]
    venv = os.path.join(scratch, "venv")
    example = os.path.join(scratch, "example.py")
    with open(example, "w") as f:
        f.write(code)
    env = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONNOUSERSITE="1",
               PYTHONDONTWRITEBYTECODE="1", VELNOR_LIBRARY=native_lib)
    env.pop("PYTHONPATH", None)
    for step in ([python, "-m", "venv", venv],
                 [os.path.join(venv, "bin", "python"), "-m", "pip", "install", "--no-index", "--quiet", wheels[0]]):
        done = run_program(step, env=env, cwd=scratch)
        if done[0] != 0:
            return [f"{' '.join(step)}: exit status {done[0]}\n{done[2]}"]
    errors = []
    compare(errors, "python", run_program([os.path.join(venv, "bin", "python"), example, address], env=env, cwd=scratch))
    return errors


def main():
    mode, readme = sys.argv[1], sys.argv[2]
    if mode == "kit":
        parser = argparse.ArgumentParser(prog="check_windows_readme.py kit")
        for name in ("kit", "sim_kit", "cc", "cxx", "scratch"):
            parser.add_argument(name)
        parser.add_argument("--native-lib", required=True)
        for name in ("--python", "--mcs", "--mono", "--fpc"):
            parser.add_argument(name)
        errors = check_kit(parser.parse_args(sys.argv[2:]))
        if errors is None:
            return 77
    elif mode == "text":
        errors = check_text(readme, sys.argv[3])
    elif mode == "run":
        errors = check_run(readme, *sys.argv[3:9])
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
