#!/usr/bin/env python3
"""The declaration checker fails on wrong declarations and texts.

Each case changes one thing in a copy of one binding file (an argument's
direction, width or count, the calling convention, PtrSafe, a result text,
...) and runs check_declarations.py on the copies: it must fail, and say
what it found. The unchanged files must pass. The copies lie in a folder of
this run, removed after it.

    check_declarations_mutations.py --include DIR --cc CC --bindings DIR
"""
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "support"))
import checks  # noqa: E402

FILES = ["csharp/Velnor.cs", "vb/Velnor.vb", "vb/Velnor.bas", "delphi/Velnor.pas"]

# (file, text, replacement, which occurrence (1: first), words the error holds)
MUTATIONS = [
    # C#
    ("csharp/Velnor.cs", "int WriteBlock(int macNo, int block, [In] byte[] data)",
     "int WriteBlock(int macNo, int block, [Out] byte[] data)", 1,
     "WriteBlock: argument 3 passes unsigned char *, velnor.h takes const unsigned char *"),
    ("csharp/Velnor.cs", "int ReadBlock(int macNo, int block, out int status,",
     "int ReadBlock(int macNo, int block, int status,", 1, "ReadBlock: argument 3 passes int, velnor.h takes int *"),
    ("csharp/Velnor.cs", "[DllImport(Dll, CallingConvention = CallingConvention.StdCall)]\n        public static extern int OpenComm",
     "[DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]\n        public static extern int OpenComm", 1,
     "OpenComm: calling convention Cdecl, not stdcall"),
    ("csharp/Velnor.cs", "int LockBlock(int macNo, int block);", "int LockBlocks(int macNo, int block);", 1,
     "not declared: LockBlock"),
    ("csharp/Velnor.cs", "int SetReg(int macNo, byte reg, int value)", "int SetReg(int macNo, int reg, int value)", 1,
     "SetReg: argument 2 passes int, velnor.h takes unsigned char"),
    ("csharp/Velnor.cs", 'const string Dll = "VELNOR.dll"', 'const string Dll = "velnor32.dll"', 1,
     "library Dll, not VELNOR.dll"),
    ("csharp/Velnor.cs", '"no reply from the reader within its wait"', '"no reply from the reader"', 1,
     "text of code 2"),
    ("csharp/Velnor.cs", '"the route list is full"', '"too many routes"', 1, "AddIPList text of code 2"),
    ("csharp/Velnor.cs", 'BindingVersion = "', 'BindingVersion = "0.', 1, "made for version '0."),
    ("csharp/Velnor.cs", '[DllImport("kernel32.dll", CharSet = CharSet.Unicode)]\n        static extern IntPtr GetModuleHandleW',
     '[DllImport("kernel33.dll", CharSet = CharSet.Unicode)]\n        static extern IntPtr GetModuleHandleW', 1,
     'GetModuleHandleW: library "kernel33.dll", not VELNOR.dll'),
    # VB.NET
    ("vb/Velnor.vb", "<Out> ByRef status As Integer", "ByVal status As Integer", 1,
     "ReadBlock: argument 3 passes int, velnor.h takes int *"),
    ("vb/Velnor.vb", "LockBlock(ByVal macNo As Integer, ByVal block As Integer)", "LockBlock(ByVal macNo As Integer)", 1,
     "LockBlock: 1 arguments, velnor.h 2"),
    ("vb/Velnor.vb", "<[In]> ByVal data As Byte()) As Integer\n        End Function\n\n        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>\n        Public Shared Function LockBlock",
     "ByVal data As Byte()) As Integer\n        End Function\n\n        <DllImport(Dll, CallingConvention:=CallingConvention.StdCall)>\n        Public Shared Function LockBlock", 1,
     "WriteBlock: no C type for the VB.NET parameter"),
    ("vb/Velnor.vb", 'Case 5 : Return "machine number out of range"', 'Case 5 : Return "machine out of range"', 1,
     "text of code 5"),
    ("vb/Velnor.vb", 'BindingVersion As String = "', 'BindingVersion As String = "0.', 1, "made for version '0."),
    # Under a VB project's root namespace, `Imports Velnor` would not resolve.
    ("vb/Velnor.vb", "Namespace Global.Velnor", "Namespace Velnor", 1, "declare Namespace Global.Velnor"),
    # VBA / VB6: the first occurrence is in the VBA7 branch, the second in VB6's.
    ("vb/Velnor.bas", "ByRef status As Long", "ByVal status As Long", 1,
     "(VBA7): ReadBlock: argument 3 passes int, velnor.h takes int *"),
    ("vb/Velnor.bas", "OpenComm Lib \"VELNOR.dll\" (ByVal port As Long)", "OpenComm Lib \"VELNOR.dll\" (ByVal port As Integer)", 2,
     "(Integer is 16 bits: use Long)"),
    ("vb/Velnor.bas", "ResetTCPIP Lib \"VELNOR.dll\" (ByVal macNo As Long)", "ResetTCPIP Lib \"VELNOR.dll\" (macNo As Long)", 2,
     "(VB6): ResetTCPIP: argument 1 passes int *, velnor.h takes int"),
    ("vb/Velnor.bas", "Public Declare PtrSafe Function InitIPList", "Public Declare Function InitIPList", 1,
     "InitIPList: PtrSafe missing in the VBA7 branch"),
    ("vb/Velnor.bas", "Public Declare Function SetBell", "Public Declare PtrSafe Function SetBell", 1,
     "SetBell: PtrSafe in the VB6 branch"),
    ("vb/Velnor.bas", "Declare Function GetMacNo Lib \"VELNOR.dll\" (ByRef macNo As Long) As Long",
     "Declare Function GetMacNo Lib \"VELNOR.dll\" (ByRef macNo As Long)", 1, "GetMacNo: no C type for the return type Variant"),
    ("vb/Velnor.bas", '"or a network failure (nothing listening, no answer over the network)"',
     '"or a network failure"', 1, "text of code 3"),
    ("vb/Velnor.bas", 'VELNOR_BINDING_VERSION As String = "', 'VELNOR_BINDING_VERSION As String = "0.', 1,
     "made for version '0."),
    ("vb/Velnor.bas", 'GetModuleHandleW Lib "kernel32"', 'GetModuleHandleW Lib "VELNOR.dll"', 2,
     "(VB6): not in velnor.h: GetModuleHandleW"),
    # Pascal
    ("delphi/Velnor.pas", "out Status: Integer; var Data): Integer; stdcall;",
     "Status: Integer; var Data): Integer; stdcall;", 1, "ReadBlock: argument 3 passes int, velnor.h takes int *"),
    ("delphi/Velnor.pas", "function WriteBlock(MacNo: Integer; Block: Integer; const Data)",
     "function WriteBlock(MacNo: Integer; Block: Integer; var Data)", 1,
     "WriteBlock: argument 3 passes char * or unsigned char *, velnor.h takes const unsigned char *"),
    ("delphi/Velnor.pas", "function LockBlock(MacNo: Integer; Block: Integer): Integer; stdcall;",
     "function LockBlock(MacNo: Integer; Block: Integer): Integer;", 1,
     "LockBlock: calling convention register (the Delphi default), not stdcall"),
    ("delphi/Velnor.pas", "function OpenComm(Port: Integer): Integer; stdcall; external VelnorLib;",
     "function OpenComm(Port: Integer): Integer; cdecl; external VelnorLib;", 1, "OpenComm: calling convention cdecl"),
    ("delphi/Velnor.pas", "function SetNewMacNo(MacNo: Integer; NewMacNo: Integer)",
     "function SetNewMacNo(MacNo: Integer; NewMacNo: SmallInt)", 1, "SetNewMacNo: no C type for the Pascal parameter"),
    ("delphi/Velnor.pas", "  VelnorLib = 'VELNOR.dll';", "  VelnorLib = 'velnor.dll';", 1, "VelnorLib is not 'VELNOR.dll'"),
    ("delphi/Velnor.pas", "9: Result := 'not ready: no link open, and no route added since the last StopComm, OpenComm or InitIPList';",
     "9: Result := 'not ready';", 1, "text of code 9"),
    ("delphi/Velnor.pas", "1: Result := 'machine number 0 is refused (256 routes machine number 0)';",
     "1: Result := 'machine number 0';", 1, "AddIPList text of code 1"),
    ("delphi/Velnor.pas", "VelnorBindingVersion = '", "VelnorBindingVersion = '0.", 1, "made for version '0."),
    ("delphi/Velnor.pas", "stdcall; external 'version.dll';", "stdcall; external 'versions.dll';", 1,
     "GetFileVersionInfoSizeW: external 'versions.dll', not VelnorLib"),
]


def replace_nth(text, old, new, nth):
    at = -1
    for _ in range(nth):
        at = text.find(old, at + 1)
        if at < 0:
            raise LookupError(f"'{old}' does not occur {nth} time(s)")
    return text[:at] + new + text[at + len(old):]


def main():
    args = checks.arguments(__doc__, ("--include", {"required": True}), ("--cc", {"required": True}),
                            ("--bindings", {"required": True, "type": Path}))
    checker = args.bindings / "check_declarations.py"

    def run(scratch, mutation):
        copies = Path(scratch)
        paths = []
        for name in FILES:
            path = copies / name
            path.parent.mkdir(parents=True, exist_ok=True)
            text = (args.bindings / name).read_text(encoding="utf-8")
            if mutation and mutation[0] == name:
                text = replace_nth(text, mutation[1], mutation[2], mutation[3])
            path.write_text(text, encoding="utf-8")
            paths.append(str(path))
        return subprocess.run([sys.executable, str(checker), "--include", args.include, "--cc", args.cc] + paths,
                              capture_output=True, text=True)

    def unchanged():
        with checks.scratch("velnor-mutation-") as scratch:
            done = run(scratch, None)
        return [] if done.returncode == 0 else [f"the unchanged files do not pass:\n{done.stderr}"]

    def mutated(mutation):
        words = mutation[4]
        with checks.scratch("velnor-mutation-") as scratch:
            done = run(scratch, mutation)
        if done.returncode == 0 or words not in done.stderr:
            return [f"exit {done.returncode}, expected an error with '{words}'; got:\n{done.stderr}"]
        return []

    return checks.run([("unchanged files", unchanged)] +
                      [(f"{m[0]}: '{m[1][:60]}' -> '{m[2][:60]}'", lambda m=m: mutated(m)) for m in MUTATIONS])


if __name__ == "__main__":
    sys.exit(main())
