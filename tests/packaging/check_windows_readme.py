#!/usr/bin/env python3
"""Checks the README of the Windows kits (packaging/windows/README.md) and
the example projects of examples/ as that README prints them.

    check_windows_readme.py text README SOURCE_DIR
        Written for Windows users, and so are the simulator kit's documents
        (tools/sim/kit/README.md, tools/sim/README.md as SIMULATOR.md,
        tools/usb_standin/README.md as USB-STANDIN.md), which name no source
        file, CMake target or build folder: no apt-get, no scripts/ paths;
        SiUSBXp.dll beside VELNOR.dll; the HTML reference; both widths and
        what a mismatch looks like; the commands of each example project,
        whose files exist; the VB.NET example and the VBA module use only
        names their binding declares. (Its result code table is checked
        with those of the other docs: check_result_tables.py.)

    check_windows_readme.py run README SOURCE_DIR --cc CC --cxx CXX --lib DIR --usb-standin DIR
                            [--wheel WHEEL --python PY] [--mcs MCS --mono MONO] [--fpc FPC]
        Natively, inside `velnor-sim --serial com5 --tcp auto --refusing
        auto` (VELNOR_COM5, VELNOR_SIM_TCP, VELNOR_SIM_REFUSING): the
        examples built from a copy of the kit's layout (examples/ beside
        bindings/, the projects made from their templates) and run with the
        network reader's address and serial port 5, printing what the README
        shows; with port 1000, against the USB stand-in libSiUSBXp.so found
        in its folder DIR, printing the USB line the README shows; with the
        refusing address, where no reader listens, each fails with the words
        the README shows. C and C++ compiled against libvelnor.so in DIR;
        C# with the files its project names (Mono's mcs); Pascal with the
        README's fpc command; Python from the Linux WHEEL, installed as the
        README prints into a new environment, run with no variable set (but
        the stand-in's folder for the USB run).

    check_windows_readme.py build README KIT_DIR --cmake CMAKE --toolchain FILE --other-toolchain FILE
        32-bit Windows builds: the C and C++ projects built as the README
        prints (with the toolchain FILE and Ninja, in place of the Visual
        Studio platform the README gives, which must be the kit's); the
        programs import from VELNOR.dll exactly what they call, the one that
        loads it at run time nothing; with the other toolchain, of the other
        width, the C project stops at configure with a message naming both
        widths.

    check_windows_readme.py kit KIT_ZIP SIM_KIT_ZIP --cc CC --cmake CMAKE --socat SOCAT
                            --toolchain NAME=FILE... --other-toolchain FILE [--python PY]
        64-bit Windows builds, inside a Wine prefix of their own
        (tests/windows/with-wine-prefix.sh): both kits unpacked; the
        simulator kit's velnor-sim.exe serving reader 1 on a free loopback
        address, a refusing address, and a serial reader on COM6, whose
        other end, COM5, is a socat pty pair; the C and C++ projects built
        as printed with each toolchain (MinGW gcc; clang and lld) and run
        under Wine beside the kit's VELNOR.dll, printing what the README
        shows, also with port 1000 and the simulator kit's SiUSBXp.dll
        beside them; the C project refused at configure by the other,
        32-bit toolchain; the loaded DLL's file version; and pip, given the
        kit's folder of wheels on Linux, finds nothing it may install.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import checks  # noqa: E402
import winbin  # noqa: E402
from check_archive import made_for  # noqa: E402
from programs import HANG_GUARD_S, run_program  # noqa: E402
from simulator import Simulator  # noqa: E402

# The simulator kit's reader, which the examples reach when given no address.
DEFAULT_ADDRESS = "127.0.0.1"
SERIAL_PORT = 5  # the host's end of the serial pair; the reader answers on COM6
USB_PORT = 1000  # OpenComm's first port number of the USB reader
# Visual Studio's platform of each width, as the README gives it to -A.
VS_PLATFORMS = {32: "Win32", 64: "x64"}
# The example projects: folder -> the files each holds.
PROJECTS = {
    "c": ["CMakeLists.txt", "example.c", "load_at_run_time.c"],
    "cpp": ["CMakeLists.txt", "example.cpp"],
    "csharp": ["VelnorExample.csproj.in", "Example.cs"],
    "delphi": ["VelnorExample.dpr.in", "VelnorExample.lpi.in"],
    "python": ["example.py"],
    "vba": ["Example.bas"],
}
# The functions each program built with the import library imports.
IMPORTS = {"c": {"OpenComm", "StopComm", "ReadVersion", "ReadUID", "AddIPList", "WriteManyBlock", "ReadManyBlock"},
           "cpp": {"OpenComm", "StopComm", "ReadVersion", "ReadUID", "AddIPList", "WriteManyBlock",
                   "ReadManyBlock"}}

# The documents of the simulator kit, as the source tree holds them.
SIMULATOR_KIT_DOCUMENTS = ("tools/sim/kit/README.md", "tools/sim/README.md", "tools/usb_standin/README.md")

# The binding file of the examples checked by their words, and the words of
# the language (and of the runtime it calls) they may use besides its names.
BINDINGS = {
    "vbnet": ("bindings/vb/Velnor.vb", """
        Imports System Text Module Sub Main Try Finally As New End Dim Byte Integer StringBuilder Console WriteLine
        BitConverter ToString String If args Length
        """),
    "vb": ("bindings/vb/Velnor.bas", """
        Attribute VB_Name Option Explicit Private Const As Long String Function Left InStr vbNullChar Public Sub Dim
        Byte On Error GoTo If Then Else End Debug Print StrConv vbFromUnicode vbUnicode Exit MsgBox Err Description
        vbExclamation text count written data uids version
        """),
}


def fenced_blocks(readme):
    """Every fenced block: (language tag, code)."""
    return re.findall(r"^```(\w*)\n(.*?)^```", readme, re.M | re.S)


def project_commands(readme, folder):
    """The command lines after `cd examples\\<folder>` in the README, or None."""
    for _, code in fenced_blocks(readme):
        lines = code.strip().splitlines()
        if lines and lines[0] == f"cd examples\\{folder}":
            return lines[1:]
    return None


def printed_output(readme):
    """What the README shows `example 127.0.0.1 5` print, and the line of a
    failure with no reader at the address."""
    run = re.search(r"`example 127\.0\.0\.1 5` prints:\n\n```\n(.*?)```", readme, re.S)
    failure = re.search(r"With no\s+reader at the address, the C# program says:\n\n```\n(.*?)\n```", readme, re.S)
    return (run.group(1).splitlines() if run else None), (failure.group(1) if failure else None)


def printed_usb_line(readme):
    """The line the README shows `example 127.0.0.1 1000` begin with."""
    usb = re.search(r"`example 127\.0\.0\.1 1000` begins with:\n\n```\n(.*?)\n```", readme, re.S)
    return usb.group(1) if usb else None


def expected_usb_output(readme, address):
    """What the example prints with port 1000: the USB line, then the
    network reader's lines."""
    return [printed_usb_line(readme)] + expected_output(readme, address)[1:]


def expected_output(readme, address):
    """What the README shows the example print, for the reader at `address`."""
    lines, _ = printed_output(readme)
    return [line.replace(DEFAULT_ADDRESS, address) for line in lines]


def expected_failure(readme, address, with_detail):
    """The failure line for `address`; without the wrapper's detail for C and C++."""
    _, line = printed_output(readme)
    line = line.replace(DEFAULT_ADDRESS, address)
    return line if with_detail else line.split("; machine number")[0]


def code_words(language, code, strings=False):
    """The identifiers of code (or, with strings, of a binding file), without
    its comments and, unless asked, its strings."""
    code = re.sub(r"'.*", "", code) if language in ("vb", "vbnet") else code
    if strings:
        return set(re.findall(r"[A-Za-z_]\w*", code))
    return set(re.findall(r"[A-Za-z_]\w*", re.sub(r'"[^"\n]*"', '""', code)))


def declared_names(code):
    """The names VB code declares itself: its modules, procedures, variables."""
    names = set(re.findall(r"\b(?:Module|Sub|Function)\s+(\w+)", code))
    names.update(re.findall(r"(?:\bDim|\bConst|,|\()\s*(\w+)(?:\([\w ]*\))?\s+As\b", code))
    return names


def check_words(errors, language, code, source):
    path, words = BINDINGS[language]
    with open(os.path.join(source, path), encoding="utf-8", errors="replace") as f:
        declared = code_words(language, f.read(), strings=True)
    unknown = sorted(code_words(language, code) - declared - set(words.split()) - declared_names(code))
    if unknown:
        errors.append(f"the {language} example uses {unknown}, which {path} does not declare")


def check_text(readme_path, source):
    errors = []
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    for words in ("apt-get", "scripts/", "sudo "):
        if words in readme:
            errors.append(f"the README speaks of '{words}', which Windows users do not have")
    for words in ("beside `VELNOR.dll`", "never from the current directory", "32-bit", "64-bit",
                  "velnor-<version>-win32.zip", "velnor-<version>-win64.zip", "velnor-<version>-sim-win32.zip",
                  "reference/index.html", "Environment.Is64BitProcess", "SetDllDirectory", "NativeLibrary",
                  "LoadLibrary", "#If Win64", "0xc000007b", "193", "BadImageFormatException", "run-time error 48",
                  "run-time error 53", "-py3-none-win32.whl", "-win_amd64.whl", "THIRD_PARTY_NOTICES.txt",
                  "C# 4", "VB 14", "Delphi 2009", "Python 3.8", "Namespace Global.Velnor", "__stdcall"):
        if words not in readme:
            errors.append(f"the README does not say '{words}'")
    with open(os.path.join(source, "tools", "sim", "kit", "README.md"), encoding="utf-8") as f:
        simulator = re.search(r"^velnor-sim\.exe --tcp ([\d.]+)$", f.read(), re.M)
    if not simulator or simulator.group(1) != DEFAULT_ADDRESS:
        errors.append(f"tools/sim/kit/README.md does not start its reader with 'velnor-sim.exe --tcp {DEFAULT_ADDRESS}'")
    lines, failure = printed_output(readme)
    if not lines or not failure:
        errors.append("the README shows no output of `example 127.0.0.1 5`, or no failure")
    if not printed_usb_line(readme):
        errors.append("the README shows no output of `example 127.0.0.1 1000`")
    for folder, files in PROJECTS.items():
        for name in files:
            if not os.path.isfile(os.path.join(source, "examples", folder, name)):
                errors.append(f"examples/{folder}/{name} does not exist")
        if folder != "vba" and project_commands(readme, folder) is None:
            errors.append(f"the README gives no commands for examples\\{folder}")
        if f"examples\\{folder}" not in readme:
            errors.append(f"the README does not name examples\\{folder}")
    for document in SIMULATOR_KIT_DOCUMENTS:
        with open(os.path.join(source, document), encoding="utf-8") as f:
            text = f.read()
        for words in ("apt-get", "scripts/", "tests/", ".cpp", "${CMAKE", "$<TARGET", "CMake target",
                      "velnor_usb_standin", "LD_LIBRARY_PATH=$"):
            if words in text:
                errors.append(f"{document}, in the simulator kit, speaks of '{words}', which its users do not have")
    vbnet = [code for language, code in fenced_blocks(readme) if language == "vbnet"]
    if not vbnet:
        errors.append("no VB.NET example")
    else:
        check_words(errors, "vbnet", vbnet[0], source)
    with open(os.path.join(source, "examples", "vba", "Example.bas"), encoding="utf-8") as f:
        check_words(errors, "vb", f.read(), source)
    return errors


def compare(language, ran, expected):
    """The faults of a run whose standard output must be `expected`."""
    status, out, err = ran
    if status != 0 or out.splitlines() != expected:
        return [f"{language}: exit status {status}, output {out.splitlines()}, expected {expected}\n{err}"]
    print(f"{language}: {out.splitlines()}")
    return []


def compare_failure(language, ran, expected):
    """The faults of a run that must fail with exit status 1 and `expected`."""
    status, out, err = ran
    if status != 1 or err.strip().splitlines()[-1:] != [expected]:
        return [f"{language} against no reader: exit status {status}, error output {err.strip()!r}, "
                f"expected {expected!r}\n{out}"]
    print(f"{language} against no reader: {expected}")
    return []


def kit_layout(source, scratch):
    """A copy of the kit's layout from the source tree: examples/ beside
    bindings/, with the projects made from their templates for 64 bits,
    this machine's width."""
    root = os.path.join(scratch, "kit")
    shutil.copytree(os.path.join(source, "examples"), os.path.join(root, "examples"))
    shutil.copytree(os.path.join(source, "bindings"), os.path.join(root, "bindings"),
                    ignore=shutil.ignore_patterns("tests", "*.py[co]", "__pycache__"))
    for template in glob.glob(os.path.join(root, "examples", "*", "*.in")):
        with open(template, encoding="utf-8") as f:
            made = made_for(f.read(), 64)
        with open(template[:-len(".in")], "w", encoding="utf-8") as f:
            f.write(made)
        os.remove(template)
    return root


def run_native(args):
    """The examples natively against the simulator (see the module's notes)."""
    with open(args.readme, encoding="utf-8") as f:
        readme = f.read()
    args.address = os.environ["VELNOR_SIM_TCP"].split(",")[0]
    args.refusing = os.environ["VELNOR_SIM_REFUSING"].split(",")[0]
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    env.pop("VELNOR_LIBRARY", None)
    library_env = dict(env, LD_LIBRARY_PATH=args.lib)

    def with_usb(env):
        """The environment with the stand-in's folder on the loader's path."""
        return dict(env, LD_LIBRARY_PATH=os.pathsep.join(p for p in (args.usb_standin, env.get("LD_LIBRARY_PATH")) if p))
    with checks.scratch("velnor-examples-") as scratch:
        kit = kit_layout(args.source, scratch)
        include = os.path.join(args.source, "include")

        def both_runs(language, program, env, with_detail):
            return (compare(language, run_program(program + [args.address, str(SERIAL_PORT)], env=env),
                            expected_output(readme, args.address))
                    + compare(f"{language} on USB", run_program(program + [args.address, str(USB_PORT)],
                                                                env=with_usb(env)),
                              expected_usb_output(readme, args.address))
                    + compare_failure(language, run_program(program + [args.refusing], env=env),
                                      expected_failure(readme, args.refusing, with_detail)))

        def c_family(language, compiler, folder, source_file, standard):
            program = os.path.join(scratch, f"example_{language}")
            built = run_program([compiler, standard, "-Wall", "-Wextra", "-Werror", "-I", include,
                                 os.path.join(kit, "examples", folder, source_file), "-o", program,
                                 "-L", args.lib, "-lvelnor", f"-Wl,-rpath,{args.lib}"])
            if built[0] != 0:
                return [f"the {language} example does not build: {built}"]
            return both_runs(language, [program], env, False)

        def csharp():
            if not (args.mcs and args.mono):
                return None
            folder = os.path.join(kit, "examples", "csharp")
            with open(os.path.join(folder, "VelnorExample.csproj"), encoding="utf-8") as f:
                compiled = re.findall(r'<Compile Include="([^"]+)"', f.read())
            exe = os.path.join(scratch, "Example.exe")
            with open(exe + ".config", "w") as f:
                f.write(f'<configuration><dllmap dll="VELNOR.dll" target="{os.path.join(args.lib, "libvelnor.so.1")}"'
                        ' /></configuration>\n')
            sources = [os.path.join(folder, "Example.cs")] + [os.path.join(folder, p.replace("\\", "/")) for p in compiled]
            built = run_program([args.mcs, "-nologo", "-warnaserror", "-langversion:4", f"-out:{exe}", *sources])
            if built[0] != 0:
                return [f"the C# example does not build: {built}"]
            return both_runs("C#", [args.mono, exe], env, True)

        def pascal():
            if not args.fpc:
                return None
            folder = os.path.join(kit, "examples", "delphi")
            commands = project_commands(readme, "delphi")
            build = commands[0].split()
            if build[0] != "fpc":
                return [f"the README builds the Pascal example with {commands[0]}"]
            built = run_program([args.fpc, *build[1:], f"-Fl{args.lib}"], cwd=folder)
            if built[0] != 0:
                return [f"{commands[0]}: {built}"]
            return both_runs("Pascal", [os.path.join(folder, commands[1].split()[0])], library_env, True)

        def python():
            if not (args.wheel and args.python):
                return None
            venv = os.path.join(scratch, "venv")
            folder = os.path.join(kit, "examples", "python")
            made = run_program([args.python, "-m", "venv", venv], env=env)
            if made[0] != 0:
                return [f"{args.python} -m venv: {made}"]
            python = os.path.join(venv, "bin", "python")
            # The README's commands, with this environment's Python for
            # `py` and the folder of the Linux wheel for the kit's.
            install, example = project_commands(readme, "python")
            install = install.split()
            install[install.index("--find-links") + 1] = os.path.dirname(args.wheel)
            quiet = dict(env, PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONNOUSERSITE="1")
            quiet.pop("LD_LIBRARY_PATH", None)
            done = run_program([python, *install[1:]], env=quiet, cwd=folder)
            if done[0] != 0:
                return [f"{' '.join(install)}: {done}"]
            return both_runs("Python", [python, os.path.join(folder, example.split()[1])], quiet, True)

        return checks.run([
            ("C example", lambda: c_family("C", args.cc, "c", "example.c", "-std=c99")),
            ("C++ example", lambda: c_family("C++", args.cxx, "cpp", "example.cpp", "-std=c++11")),
            ("C# example", csharp),
            ("Pascal example", pascal),
            ("Python example from the Linux wheel", python),
        ])


def cmake_build(cmake, folder, commands, toolchain, bits, env=None):
    """The README's cmake commands in `folder`, with the toolchain and Ninja
    in place of the Visual Studio platform in the one that makes the build
    folder, which must be that of the kit's width; the faults."""
    for line in commands:
        words = line.split()
        if words[0] != "cmake":
            continue
        step = [cmake, *words[1:]]
        if "-B" in words:
            platform = words[words.index("-A") + 1] if "-A" in words else None
            if platform != VS_PLATFORMS[bits]:
                return [f"{line}: Visual Studio's platform is {platform}, not {VS_PLATFORMS[bits]} for {bits} bits"]
            step.remove("-A")
            step.remove(platform)
            step += ["-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={toolchain}"]
        done = run_program(step, cwd=folder, env=env)
        if done[0] != 0:
            return [f"{line} (with {os.path.basename(toolchain)}): exit status {done[0]}\n{done[1]}{done[2]}"]
    return []


def width_refused(cmake, kit, toolchain, bits, scratch):
    """The kit's C project configured with a toolchain of the other width:
    the faults unless it stops there with a message naming both widths."""
    other = 96 - bits
    done = run_program([cmake, "-S", os.path.join(kit, "examples", "c"), "-B", os.path.join(scratch, "other-width"),
                        "-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={toolchain}"])
    said = " ".join((done[1] + done[2]).split())
    if done[0] == 0 or f"This is the {bits}-bit kit" not in said or f"the compiler makes {other}-bit programs" not in said:
        return [f"the {bits}-bit kit's C project configured with a {other}-bit compiler: exit status {done[0]}\n{said}"]
    message = re.search(r"This is the .*? kit\.", said).group(0)
    print(f"the {bits}-bit kit's C project refuses a {other}-bit compiler: {message}")
    return []


def check_imports(folder, language):
    errors = []
    expected = {"example": IMPORTS[language], "load_at_run_time": set()}
    for program, wanted in expected.items():
        path = os.path.join(folder, "build", "bin", f"{program}.exe")
        if program == "load_at_run_time" and language != "c":
            continue
        with open(path, "rb") as f:
            imported = set(winbin.PeFile(f.read()).imports().get("VELNOR.dll", []))
        if imported != wanted:
            errors.append(f"{language}: {program}.exe imports {sorted(imported)} from VELNOR.dll, expected {sorted(wanted)}")
        if not os.path.isfile(os.path.join(folder, "build", "bin", "VELNOR.dll")):
            errors.append(f"{language}: no VELNOR.dll beside {program}.exe")
    return errors


def check_build(args):
    """32-bit: the C and C++ projects built as printed, not run."""
    with open(args.readme, encoding="utf-8") as f:
        readme = f.read()
    with checks.scratch("velnor-examples-") as scratch:
        kit = os.path.join(scratch, "kit")
        shutil.copytree(args.kit, kit)

        def build(language, folder):
            where = os.path.join(kit, "examples", folder)
            return cmake_build(args.cmake, where, project_commands(readme, folder), args.toolchain[0], 32) \
                or check_imports(where, language)

        return checks.run([("C projects", lambda: build("c", "c")), ("C++ project", lambda: build("cpp", "cpp")),
                           ("a 64-bit compiler refused",
                            lambda: width_refused(args.cmake, kit, args.other_toolchain[0], 32, scratch))])


class SerialPair:
    """Two pseudo-terminals joined by socat like a null-modem cable, linked as
    the Wine prefix's COM5 (the host's end) and COM6 (the reader's)."""

    def __init__(self, socat, scratch):
        self.ends = [os.path.join(scratch, f"com{n}") for n in (SERIAL_PORT, SERIAL_PORT + 1)]
        self.process = subprocess.Popen([socat, *(f"pty,rawer,link={end}" for end in self.ends)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + HANG_GUARD_S
        while not all(os.path.exists(end) for end in self.ends):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"socat made no pty pair (exit status {self.process.poll()})")
            time.sleep(0.05)
        dosdevices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
        for end in self.ends:
            os.symlink(end, os.path.join(dosdevices, os.path.basename(end)))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=HANG_GUARD_S)


def check_kit(args):
    """The unpacked kits' C and C++ projects under Wine (see the module's notes)."""
    wine, server = os.environ["VELNOR_WINE64"], os.environ["VELNOR_WINESERVER"]
    toolchains = dict(entry.split("=", 1) for entry in args.toolchain)
    with checks.scratch("velnor-kit-examples-") as scratch:
        kits = {}
        for name in toolchains:
            with zipfile.ZipFile(args.kit) as z:
                z.extractall(os.path.join(scratch, name))
            kits[name] = os.path.join(scratch, name, os.path.basename(args.kit)[:-len(".zip")])
        with zipfile.ZipFile(args.sim_kit) as z:
            z.extractall(os.path.join(scratch, "sim"))
        sims = glob.glob(os.path.join(scratch, "sim", "**", "velnor-sim.exe"), recursive=True)
        if not sims:
            return checks.run([("simulator kit", lambda: [f"no velnor-sim.exe in {args.sim_kit}"])])
        stand_in = os.path.join(os.path.dirname(sims[0]), "SiUSBXp.dll")
        any_kit = next(iter(kits.values()))
        with open(os.path.join(any_kit, "README.md"), encoding="utf-8") as f:
            readme = f.read()

        pair = SerialPair(args.socat, scratch)
        simulator = None
        try:
            simulator = Simulator([wine, sims[0], "--serial", f"COM{SERIAL_PORT + 1}", "--tcp", "auto",
                                   "--refusing", "auto"])
            address, refusing = simulator.exports["VELNOR_SIM_TCP"], simulator.exports["VELNOR_SIM_REFUSING"]
            print(f"velnor-sim.exe serves reader 1 at {address} and on COM{SERIAL_PORT + 1}; {refusing} refuses")

            def projects(name):
                kit = kits[name]
                errors = []
                for language, folder in (("c", "c"), ("cpp", "cpp")):
                    where = os.path.join(kit, "examples", folder)
                    commands = project_commands(readme, folder)
                    failed = cmake_build(args.cmake, where, commands, toolchains[name], 64) or \
                        check_imports(where, language)
                    if failed:
                        errors += failed
                        continue
                    for line in commands:
                        words = line.split()
                        if not words[0].startswith("build\\bin\\"):
                            continue
                        program = os.path.join(where, *words[0].split("\\")) + ".exe"
                        what = f"{name}: {line}"
                        simulator.command(f"reset {address}")
                        if program.endswith("load_at_run_time.exe"):
                            ran = run_program([wine, program, address], cwd=os.path.dirname(program))
                            errors += compare(what, ran, [f"{address}, reader 1: VELNOR-SIM 1.0",
                                                          "blocks 0 to 3:" + " 00" * 16])
                            continue
                        ran = run_program([wine, program, address, str(SERIAL_PORT)], cwd=os.path.dirname(program))
                        errors += compare(what, ran, expected_output(readme, address))
                        # The simulator kit's stand-in beside the program plays the USB reader.
                        shutil.copy(stand_in, os.path.dirname(program))
                        ran = run_program([wine, program, address, str(USB_PORT)], cwd=os.path.dirname(program))
                        os.remove(os.path.join(os.path.dirname(program), "SiUSBXp.dll"))
                        errors += compare(f"{what} {USB_PORT}", ran, expected_usb_output(readme, address))
                        ran = run_program([wine, program, refusing], cwd=os.path.dirname(program))
                        errors += compare_failure(what, ran, expected_failure(readme, refusing, False))
                return errors

            def dll_version():
                # The DLL's file version, read from its version resource as
                # the bindings read it on Windows.
                kit = any_kit
                version = re.fullmatch(r"velnor-([\d.]+)-win64\.zip", os.path.basename(args.kit)).group(1)
                folder = os.path.join(scratch, "version")
                os.makedirs(folder)
                shutil.copy(os.path.join(kit, "VELNOR.dll"), folder)
                program = os.path.join(folder, "loaded_dll_version.exe")
                built = run_program([args.cc, os.path.join(HERE, "loaded_dll_version.c"), "-o", program, "-I", kit,
                                     "-L", kit, "-lVELNOR", "-lversion", "-static", "-Wall", "-Wextra", "-Werror"])
                if built[0] != 0:
                    return [f"loaded_dll_version.c does not build: {built}"]
                return compare("the loaded VELNOR.dll's file version", run_program([wine, program], cwd=folder),
                               [f"{version}.0"])

            def wheel_refused():
                # The README's pip command, run on Linux against the kit's
                # folder of wheels: its platform tag leaves pip nothing.
                if not args.python:
                    return None
                install = project_commands(readme, "python")[0].split()
                install[install.index("--find-links") + 1] = os.path.join(any_kit, "bindings", "python")
                target = os.path.join(scratch, "pip-target")
                done = run_program([args.python, *install[1:4], "--target", target, *install[4:]],
                                   env=dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1"),
                                   cwd=os.path.join(any_kit, "examples", "python"))
                if done[0] == 0 or os.path.exists(os.path.join(target, "velnor")):
                    return [f"pip on Linux installed the kit's Windows wheel: {done}"]
                return []

            return checks.run([(f"C and C++ projects with {name}", lambda name=name: projects(name))
                               for name in toolchains]
                              + [("a 32-bit compiler refused",
                                  lambda: width_refused(args.cmake, any_kit, args.other_toolchain[0], 64, scratch)),
                                 ("the loaded DLL's file version", dll_version),
                                 ("the kit's wheel refused on Linux", wheel_refused)])
        finally:
            if simulator:
                simulator.stop()
            subprocess.run([server, "-k"], check=False)
            subprocess.run([server, "-w"], check=False)
            pair.stop()


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    argv = sys.argv[2:]
    if mode == "text":
        args = checks.arguments(__doc__, ("readme",), ("source",), argv=argv)
        return checks.run([(os.path.basename(args.readme), lambda: check_text(args.readme, args.source))])
    if mode == "run":
        args = checks.arguments(__doc__, ("readme",), ("source",), ("--cc", {"required": True}), ("--cxx", {"required": True}),
                                ("--lib", {"required": True}), ("--usb-standin", {"required": True}), ("--wheel",),
                                ("--python",), ("--mcs",), ("--mono",), ("--fpc",), argv=argv)
        return run_native(args)
    if mode == "build":
        args = checks.arguments(__doc__, ("readme",), ("kit",), ("--cmake", {"required": True}),
                                ("--toolchain", {"nargs": 1, "required": True}),
                                ("--other-toolchain", {"nargs": 1, "required": True}), argv=argv)
        return check_build(args)
    if mode == "kit":
        args = checks.arguments(__doc__, ("kit",), ("sim_kit",), ("--cc", {"required": True}),
                                ("--cmake", {"required": True}), ("--socat", {"required": True}),
                                ("--toolchain", {"action": "append", "required": True}),
                                ("--other-toolchain", {"nargs": 1, "required": True}), ("--python",), argv=argv)
        return check_kit(args)
    print(f"unknown mode '{mode}': text, run, build or kit", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
