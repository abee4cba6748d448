#!/usr/bin/env python3
"""End-to-end tests of the velnor command-line tool against the simulator.

Runs inside `velnor-sim --serial com3 --tcp ADDR,mac=20 -- ...`: the serial
reader is machine number 1 on COM3, the network reader machine number 20 on
ADDR. Each test checks the tool's output and exit status and, through the
simulator's control port, what reached the reader.

Environment: VELNOR_CLI (the program), VELNOR_CLI_LIBRARY_DIR (the folder of
libvelnor.so), VELNOR_HEADER (velnor.h, for the version and the result texts),
VELNOR_SIM_CONTROL and VELNOR_SIM_TCP (the network reader's address; both
from the simulator), VELNOR_CLI_WINE (the Wine loader,
when the program is velnor.exe) and then VELNOR_WINESERVER (the server that
loader starts, from tests/windows/with-wine-prefix.sh).
"""
import fcntl
import glob
import grp
import json
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import unittest

CLI = os.environ["VELNOR_CLI"]
WINE = os.environ.get("VELNOR_CLI_WINE")
WINESERVER = os.environ["VELNOR_WINESERVER"] if WINE else None
TCP = os.environ["VELNOR_SIM_TCP"]
USAGE = 64


def header_facts(path):
    """The version string and the result texts (code -> text) of velnor.h."""
    with open(path) as f:
        text = f.read()
    version = re.search(r'#define VELNOR_VERSION_STRING "([^"]+)"', text).group(1)
    codes = {name: int(value) for name, value in re.findall(r"#define (VELNOR_(?:OK|ERR_\w+))\s+(\d+)", text)}
    function = text[text.index("VelnorResultText(int code)"):]
    function = function[:function.index("\n}")]
    texts = {}
    for name, literal in re.findall(r"case (VELNOR_\w+):\s*return ((?:\s*\"[^\"]*\")+);", function):
        texts[codes[name]] = "".join(re.findall(r'"([^"]*)"', literal))
    return version, texts


VERSION, TEXTS = header_facts(os.environ["VELNOR_HEADER"])

# Link name -> (link options, simulator endpoint, machine number).
LINKS = {
    "serial": (["--port", "3"], "com3", 1),
    "network": (["--route", f"20={TCP}"], TCP, 20),
}


def velnor(*args, stderr=None, env=None, cli=None, prefix=()):
    """Runs the program; returns its exit status, standard output and error.
    env: variables to change (None removes one); cli: another copy of the
    program; prefix: a command to run it through.

    The output goes through files, not pipes: under Wine, helper processes
    that the first program starts inherit its descriptors and outlive it.
    """
    cmd = list(prefix) + ([WINE] if WINE else []) + [cli or CLI] + [str(a) for a in args]
    environment = dict(os.environ)
    for name, value in (env or {}).items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=stderr or err,
                              env=environment, timeout=120).returncode
        texts = []
        for f in (out, err):
            f.seek(0)
            texts.append(f.read().decode("latin-1").replace("\r\n", "\n"))
    return code, texts[0], texts[1]


class Sim:
    """Client of the simulator's control port: one command a line."""

    def __init__(self):
        host, port = os.environ["VELNOR_SIM_CONTROL"].rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=10)
        self.reader = self.sock.makefile("r")

    def __call__(self, line):
        self.sock.sendall((line + "\n").encode())
        reply = self.reader.readline().strip()
        if not reply.startswith("ok"):
            raise AssertionError(f"control '{line}': {reply}")
        return reply[3:]

    def requests(self, endpoint):
        """The requests the reader received since its reset, as hex texts."""
        return self(f"log {endpoint}").split()[1:]


class CliTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Sim()

    def setUp(self):
        for _, endpoint, _ in LINKS.values():
            self.sim(f"reset {endpoint}")

    def ok(self, *args):
        code, out, err = velnor(*args)
        self.assertEqual((code, err), (0, ""), f"velnor {args}: {out}")
        return out

    def test_switches_send_the_control_byte(self):
        # Each run starts with every switch off; '+' joins commands in one run.
        cases = [
            (["led", "on"], "LED on", "02"),
            (["led", "off"], "LED off", "00"),
            (["bell", "on"], "bell on", "01"),
            (["autobell", "on"], "automatic bell on", "10"),
            (["autoread", "on"], "automatic reading on", "20"),
        ]
        for name, (link, endpoint, mac) in LINKS.items():
            for (command, switch), text, ctrl in cases:
                with self.subTest(link=name, command=command, switch=switch):
                    out = self.ok(*link, command, mac, switch)
                    self.assertEqual(out, f"machine {mac}: {text}\n")
                    self.assertIn(f"ctrl={ctrl} ", self.sim(f"get {endpoint} state"))
            with self.subTest(link=name, command="led + autoread"):
                self.ok(*link, "led", mac, "on", "+", "autoread", mac, "on")
                self.assertIn("ctrl=22 ", self.sim(f"get {endpoint} state"))

    def test_reader_queries(self):
        for name, (link, endpoint, mac) in LINKS.items():
            with self.subTest(link=name, command="version"):
                self.sim(f"set {endpoint} version Reader {name} 7.1")
                self.assertEqual(self.ok(*link, "version", mac), f"Reader {name} 7.1\n")
            with self.subTest(link=name, command="reg"):
                self.assertEqual(self.ok(*link, "reg", mac, "0x21", 8), f"machine {mac}: register 33 set to 8\n")
                self.assertEqual(self.sim(f"get {endpoint} reg 0x21"), "08")
            with self.subTest(link=name, command="reset-net"):
                self.sim(f"log {endpoint} clear")
                self.assertEqual(self.ok(*link, "reset-net", mac), f"machine {mac}: network interface reset\n")
                self.assertEqual(self.sim.requests(endpoint), [f"10{mac:02X}54"])
            with self.subTest(link=name, command="uids"):
                self.sim(f"tags {endpoint} add 0123456789ABCDEF")
                self.assertEqual(self.ok(*link, "uids", mac),
                                 "E004010000000001\nE004010000000002\n0123456789ABCDEF\n")

    def test_machine_numbers(self):
        (serial, _, _), (network, _, _) = LINKS["serial"], LINKS["network"]
        self.assertEqual(self.ok(*serial, "set-mac", 1, 7), "machine 1 is now machine 7\n")
        self.assertIn("mac=7 ", self.sim("get com3 state"))
        self.assertEqual(self.ok(*serial, "get-mac"), "machine number 7\n")
        # Over the network: the new number needs its route, get-mac one for 255.
        self.assertEqual(self.ok(*network, "set-mac", 20, 21), "machine 20 is now machine 21\n")
        self.assertIn("mac=21 ", self.sim(f"get {TCP} state"))
        self.assertEqual(self.ok("--route", f"255={TCP}", "get-mac"), "machine number 21\n")

    def test_single_blocks(self):
        for name, (link, endpoint, mac) in LINKS.items():
            with self.subTest(link=name):
                self.sim(f"block {endpoint} 0 10 48656C6C")
                self.assertEqual(self.ok(*link, "read", mac, 10), "block 10: 48 65 6C 6C  |Hell|  status 0\n")
                self.assertEqual(self.ok(*link, "write", mac, 11, "01 02:03-04"), "block 11 written: 01 02 03 04\n")
                self.assertEqual(self.sim(f"get {endpoint} block 0 11"), "01020304 unlocked")
                self.assertEqual(self.ok(*link, "lock", mac, 243), "block 243 locked\n")
                self.assertEqual(self.sim(f"get {endpoint} block 0 243"), "00000000 locked")
                self.assertEqual(self.ok(*link, "read", mac, 243),
                                 "block 243: 00 00 00 00  |....|  status 1 (locked)\n")
                code, _, err = velnor(*link, "write", mac, 243, "FFFFFFFF")
                self.assertEqual(code, 4)
                self.assertIn("result 4: not written: the block is locked", err)

    def test_ranges_and_dump(self):
        data = bytes(range(0x41, 0x41 + 4 * 20))  # 20 blocks of letters and more
        for name, (link, endpoint, mac) in LINKS.items():
            with self.subTest(link=name):
                self.assertEqual(self.ok(*link, "write-range", mac, 100, data.hex()),
                                 "blocks 100..119 written (20 blocks)\n")
                for block in (100, 115, 116, 119):
                    offset = 4 * (block - 100)
                    self.assertEqual(self.sim(f"get {endpoint} block 0 {block}"),
                                     data[offset:offset + 4].hex().upper() + " unlocked")
                table = self.ok(*link, "read-range", mac, 101, 5).splitlines()
                self.assertEqual(table[1:], [
                    "  101  45 46 47 48  49 4A 4B 4C  4D 4E 4F 50  51 52 53 54  |EFGHIJKLMNOPQRST|",
                    "  105  55 56 57 58                                         |UVWX|",
                ])
        # The dump covers blocks 0..243: runs up to 242, block 243 alone.
        self.sim("block com3 0 0 56454C4E")
        self.sim("block com3 0 243 4F522121")
        rows = self.ok("--port", 3, "dump", 1).splitlines()
        self.assertEqual(len(rows), 1 + 61)
        self.assertEqual(rows[1], "    0  56 45 4C 4E  00 00 00 00  00 00 00 00  00 00 00 00  |VELN............|")
        self.assertEqual(rows[-1], "  240  00 00 00 00  00 00 00 00  00 00 00 00  4F 52 21 21  |............OR!!|")
        self.sim(f"block {TCP} 0 243 4F522121")
        blocks = json.loads(self.ok("--json", "--route", f"20={TCP}", "dump", 20))["blocks"]
        self.assertEqual(len(blocks), 244)
        self.assertEqual((blocks[100], blocks[243]), (data[:4].hex().upper(), "4F522121"))

    def test_json(self):
        link, endpoint, mac = LINKS["network"]
        self.sim(f"block {endpoint} 0 5 00FF7F80")
        cases = [
            (["version", mac], {"command": "version", "ok": True, "result": 0, "mac": mac,
                                "version": "VELNOR-SIM 1.0"}),
            (["uids", mac], {"count": 2, "uids": ["E004010000000001", "E004010000000002"]}),
            (["read", mac, 5], {"block": 5, "status": 0, "data": "00FF7F80"}),
            (["read-range", mac, 4, 2], {"first": 4, "count": 2, "blocks": ["00000000", "00FF7F80"]}),
            (["write", mac, 6, "0A0B0C0D"], {"block": 6, "data": "0A0B0C0D"}),
            (["led", mac, "on"], {"mac": mac, "on": True}),
            # Failures carry the header's text of their code.
            (["version", 9], {"ok": False, "result": 2, "meaning": TEXTS[2]}),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                code, out, _ = velnor("--json", *link, *args)
                reply = json.loads(out)
                self.assertEqual(code, reply["result"])
                self.assertEqual({k: reply.get(k) for k in expected}, expected)
        # Joined commands: one object a line.
        code, out, _ = velnor("--json", *link, "lock", mac, 7, "+", "read", mac, 7)
        self.assertEqual(code, 0)
        self.assertEqual([json.loads(line)["command"] for line in out.splitlines()], ["lock", "read"])
        self.assertEqual(json.loads(out.splitlines()[1])["status"], 1)

    def test_failures_report_code_and_meaning(self):
        serial, network = LINKS["serial"][0], LINKS["network"][0]
        cases = [
            # (control commands, arguments, result, words on stderr)
            (["fault com3 silence"], [*serial, "version", 1], 2, f"version: result 2: {TEXTS[2]}\n"),
            (["fault com3 malformed"], [*serial, "bell", 1, "on"], 3, f"bell: result 3: {TEXTS[3]}\n"),
            ([f"fault {TCP} wrong-mac"], [*network, "read", 20, 0], 3, f"read: result 3: {TEXTS[3]}\n"),
            (["tags com3 clear"], [*serial, "uids", 1], 4, "result 4: no whole tag identifier: no tag"),
            (["tags com3 clear"], [*serial, "lock", 1, 3], 4, "result 4: not locked: no tag"),
            ([], [*serial, "led", 9, "on"], 2, "led: result 2: no reply"),
            # Routed machine numbers only: another one has no link to take.
            ([], [*network, "version", 1], 2, "result 2: no reply"),
            (["lock com3 0 20"], [*serial, "write-range", 1, 0, "00" * 4 * 24], 4,
             "the run stopped in blocks 16..23; blocks 0..15 written"),
            (["fault com3 silence count=all"], [*serial, "read-range", 1, 0, 3], 2,
             f"result 2: {TEXTS[2]}; the run stopped in blocks 0..2"),
            ([], ["--port", 99, "version", 1], 1, "open COM99: result 1: cannot open serial port 99 ("),
        ]
        for controls, args, result, words in cases:
            with self.subTest(args=args):
                self.setUp()
                for line in controls:
                    self.sim(line)
                code, out, err = velnor(*args)
                self.assertEqual((code, out), (result, ""))
                self.assertIn(words, err)

    def test_usage_errors_make_no_call(self):
        link = LINKS["serial"][0] + LINKS["network"][0]
        # (arguments, words of the message, the command it belongs to)
        cases = [
            ([*link, "read", 1, 244], "read: block 244 is out of range (0..243)", "read"),
            ([*link, "read", 256, 0], "machine number 256 is out of range (0..255)", "read"),
            ([*link, "read", -1, 0], "machine number -1 is out of range", "read"),
            ([*link, "reg", 1, 5, 9], "register value 9 is out of range (0..8)", "reg"),
            ([*link, "reg", 1, 256, 0], "register 256 is out of range (0..255)", "reg"),
            ([*link, "set-mac", 1, "x7"], "new machine number 'x7' is not a number", "set-mac"),
            ([*link, "write", 1, 10, "0102030"], "odd number of hex digits", "write"),
            ([*link, "write", 1, 10, "zz112233"], "'z', which is not a hex digit", "write"),
            ([*link, "write", 1, 10, "010203"], "a block holds 4 bytes; the data has 3", "write"),
            ([*link, "write-range", 1, 0, "010203040506"], "6 bytes is not a whole number of 4-byte blocks",
             "write-range"),
            ([*link, "read-range", 1, 241, 3], "blocks 241..243: a run ends at block 242", "read-range"),
            ([*link, "read-range", 1, 0, 0], "block count 0 is out of range (1..243)", "read-range"),
            ([*link, "led", 1, "maybe"], "LED must be 'on' or 'off'", "led"),
            ([*link, "frobnicate", 1], "unknown command 'frobnicate'", None),
            ([*link, "read", 1], "usage: velnor read MAC BLOCK", "read"),
            ([*link, "led", 1, "on", "+"], "'+' must stand between two commands", None),
            # A bad later command stops the run before the first call.
            ([*link, "led", 1, "on", "+", "read", 1, 300], "block 300 is out of range", "read"),
            (["--route", "20=127.0.0", "version", 20], "'127.0.0' is not a dotted IPv4 address", None),
            (["--route", "20=127.0.0.256", "version", 20], "is not a dotted IPv4 address", None),
            (["--route", "20=127.0.0.010", "version", 20], "leading zero would be read as octal", None),
            (["--route", "0=127.0.0.1", "version", 20], "routed machine number 0 is out of range (1..255)", None),
            (["--route", "127.0.0.1", "version", 20], "--route takes MAC=ADDRESS", None),
            ([*link, "--route", f"20={TCP}", "version", 20], "machine number 20 is routed twice", None),
            (["--usb", "--port", 3, "version", 1], "--port and --usb exclude each other", None),
            (["--port", 0, "version", 1], "--port 0 is out of range (1..999)", None),
            (["--port"], "--port needs a value", None),
            (["--bogus", *link, "version", 1], "unknown option '--bogus'", None),
            (["version", 1], "no link: give --port N, --usb or --route", None),
            (link, "no command given", None),
        ]
        for args, words, command in cases:
            with self.subTest(args=args):
                code, out, err = velnor(*args)
                self.assertEqual((code, out), (USAGE, ""))
                self.assertIn(words, err)
            # With --json the error is also an object on standard output.
            with self.subTest(args=args, json=True):
                code, out, err = velnor("--json", *args)
                self.assertEqual(code, USAGE)
                self.assertIn(words, err)
                reply = json.loads(out)
                self.assertEqual({k: reply.get(k) for k in ("ok", "result", "meaning")},
                                 {"ok": False, "result": USAGE, "meaning": "bad command line; nothing was sent"})
                self.assertIn(words, reply["detail"])
                self.assertEqual(reply["command"], command)
        for _, endpoint, _ in LINKS.values():
            self.assertEqual(self.sim.requests(endpoint), [], endpoint)

    def test_help(self):
        for args in (["--help"], ["help"]):
            code, out, _ = velnor(*args)
            self.assertEqual(code, 0)
            for command in ("led MAC on|off", "read-range MAC FIRST COUNT", "dump MAC", "--route MAC=ADDR",
                            "uids MAC...", "--version"):
                self.assertIn(command, out)

    def test_docs_exit_status_table(self):
        # docs/CLI.md gives the library's codes the header's words.
        docs = os.path.join(os.path.dirname(os.path.dirname(os.environ["VELNOR_HEADER"])), "docs", "CLI.md")
        with open(docs) as f:
            text = f.read()
        section = text[text.index("## Exit status"):]
        rows = dict(re.findall(r"^\| (\d+) \| (.*) \|$", section, re.M))
        self.assertEqual({int(code): words for code, words in rows.items() if int(code) != USAGE}, TEXTS)
        self.assertEqual(rows[str(USAGE)], "bad command line; nothing was sent")

    def test_version(self):
        # The tool's version and the header's are the project's; the library
        # line names the file loaded (on Windows with its resource's version).
        code, out, err = velnor("--version")
        self.assertEqual((code, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(lines[0], f"velnor {VERSION} (library header {VERSION})")
        if WINE:
            self.assertRegex(lines[1], rf"^library: .*\\VELNOR\.dll, file version {re.escape(VERSION)}\.0$")
        else:
            self.assertRegex(lines[1], rf"^library: /.*/libvelnor\.so\.{re.escape(VERSION)}$")
        self.assertEqual(len(lines), 2)
        code, out, _ = velnor("--version", "--json")
        reply = json.loads(out)
        self.assertEqual(code, 0)
        self.assertEqual((reply["tool"], reply["header"]), (VERSION, VERSION))
        self.assertEqual(reply["library"], lines[1][len("library: "):].split(", file version")[0])
        if WINE:
            self.assertEqual(reply["library_file_version"], VERSION + ".0")

    def test_uids_of_several_readers(self):
        link = LINKS["serial"][0] + LINKS["network"][0]
        self.sim(f"tags {TCP} clear")
        self.sim(f"tags {TCP} add 0123456789ABCDEF")
        code, out, err = velnor(*link, "uids", 1, 20)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "machine 1:\nE004010000000001\nE004010000000002\nmachine 20:\n0123456789ABCDEF\n")
        # A reader that fails is reported under its number; the others are
        # still asked, and the status is the first failure's code.
        self.sim("tags com3 clear")
        code, out, err = velnor(*link, "uids", 1, 9, 20)
        self.assertEqual(code, 4)
        self.assertEqual(out, "machine 20:\n0123456789ABCDEF\n")
        self.assertEqual(err, "velnor: uids machine 1: result 4: no whole tag identifier: no tag in the field\n"
                              f"velnor: uids machine 9: result 2: {TEXTS[2]}\n")
        code, out, _ = velnor("--json", *link, "uids", 1, 9, 20)
        replies = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([(r["mac"], r["ok"], r["result"]) for r in replies], [(1, False, 4), (9, False, 2), (20, True, 0)])
        self.assertEqual(replies[2]["uids"], ["0123456789ABCDEF"])

    @unittest.skipIf(WINE, "the terminal case runs natively")
    def test_progress_only_on_a_terminal(self):
        args = ["--port", 3, "read-range", 1, 0, 40]
        code, out, err = velnor(*args)
        self.assertEqual((code, err), (0, ""))
        master, slave = os.openpty()
        try:
            code, tty_out, _ = velnor(*args, stderr=slave)
            os.close(slave)
            slave = None
            shown = b""
            while True:
                try:
                    piece = os.read(master, 4096)
                except OSError:  # EIO once the terminal has no writer
                    break
                if not piece:
                    break
                shown += piece
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
        self.assertEqual((code, tty_out), (0, out))
        self.assertEqual(re.findall(rb"reading blocks: (\d+) of 40", shown), [b"0", b"16", b"32"])

    @unittest.skipIf(WINE, "the USB stand-in is loaded natively")
    def test_usb_link(self):
        # The stand-in plays one reader with the simulator's defaults.
        self.assertEqual(self.ok("--usb", "version", 1), "VELNOR-SIM 1.0\n")
        self.assertEqual(self.ok("--usb", "uids", 1), "E004010000000001\nE004010000000002\n")



def unprivileged_copy():
    """The program and its library copied where any user may run them, and
    the command prefix that runs a program as an unprivileged user: setpriv
    to 'nobody' under root, nothing otherwise."""
    folder = tempfile.mkdtemp(prefix="velnor-cli-")
    os.chmod(folder, 0o755)
    shutil.copy(CLI, folder)
    for library in glob.glob(os.path.join(os.environ["VELNOR_CLI_LIBRARY_DIR"], "libvelnor.so*")):
        shutil.copy(library, folder)
    for name in os.listdir(folder):
        os.chmod(os.path.join(folder, name), 0o755)
    prefix = []
    if os.geteuid() == 0:
        prefix = ["setpriv", f"--reuid={pwd.getpwnam('nobody').pw_uid}",
                  f"--regid={grp.getgrnam('nogroup').gr_gid}", "--clear-groups", "--"]
    return folder, prefix


class PortFailureTest(unittest.TestCase):
    """When a link cannot be opened the tool names the device it tried and
    the system's reason; the library itself only says 1."""

    def open_failure(self, port, env=None, cli=None, prefix=()):
        args = ["--port", port, "version", 1]
        code, out, err = velnor(*args, env=env, cli=cli, prefix=prefix)
        self.assertEqual((code, out), (1, ""))
        code, out, _ = velnor("--json", *args, env=env, cli=cli, prefix=prefix)
        reply = json.loads(out)
        self.assertEqual((code, reply["command"], reply["port"]), (1, f"open COM{port}", port))
        self.assertIn(reply["meaning"], err)
        return err, reply

    @unittest.skipUnless(WINE, "Windows port names")
    def test_missing_port_on_windows(self):
        err, reply = self.open_failure(99)
        self.assertIn("open COM99: result 1: cannot open serial port 99 (COM99): no such port", err)
        self.assertEqual((reply["device"], reply["reason"]), ("COM99", "missing"))

    @unittest.skipIf(WINE, "Linux devices")
    def test_missing_and_wrong_devices(self):
        cases = [
            # (device, reason, words)
            ("/nonexistent/velnor-com97", "missing", "no such device (set VELNOR_COM97 to the device to use)"),
            ("/dev/null", "not-a-tty", "not a serial port (not a terminal device)"),
        ]
        for device, reason, words in cases:
            with self.subTest(device=device):
                err, reply = self.open_failure(97, env={"VELNOR_COM97": device})
                self.assertIn(f"cannot open serial port 97 ({device}): {words}", err)
                self.assertEqual((reply["device"], reply["reason"]), (device, reason))
        # Without the variable: /dev/ttyS<n-1>.
        err, reply = self.open_failure(997, env={"VELNOR_COM997": None})
        self.assertEqual(reply["device"], "/dev/ttyS996")
        self.assertIn("cannot open serial port 997 (/dev/ttyS996): no such device", err)

    @unittest.skipIf(WINE, "Linux devices")
    def test_device_in_use(self):
        # Another program holds the port: by the advisory lock (as the library
        # takes it), or exclusively (TIOCEXCL) against an unprivileged user.
        folder, prefix = unprivileged_copy()
        master, slave = os.openpty()
        try:
            device = os.ttyname(slave)
            os.chmod(device, 0o666)
            fcntl.flock(slave, fcntl.LOCK_EX | fcntl.LOCK_NB)
            err, reply = self.open_failure(96, env={"VELNOR_COM96": device})
            self.assertIn(f"cannot open serial port 96 ({device}): busy: another program holds it", err)
            self.assertEqual(reply["reason"], "busy")
            fcntl.flock(slave, fcntl.LOCK_UN)
            fcntl.ioctl(slave, termios.TIOCEXCL)
            err, reply = self.open_failure(96, env={"VELNOR_COM96": device, "LD_LIBRARY_PATH": folder},
                                           cli=os.path.join(folder, os.path.basename(CLI)), prefix=prefix)
            self.assertIn(f"cannot open serial port 96 ({device}): busy: another program has it open exclusively",
                          err)
            self.assertEqual(reply["reason"], "busy")
        finally:
            os.close(slave)
            os.close(master)
            shutil.rmtree(folder)

    @unittest.skipIf(WINE, "Linux devices")
    def test_permission_denied(self):
        # A serial port of the 'dialout' group, opened by a user outside it.
        folder, prefix = unprivileged_copy()
        master, slave = os.openpty()
        try:
            device = os.ttyname(slave)
            if os.geteuid() == 0:
                os.chown(device, 0, grp.getgrnam("dialout").gr_gid)
                os.chmod(device, 0o660)
            else:
                os.chmod(device, 0)
            err, reply = self.open_failure(95, env={"VELNOR_COM95": device, "LD_LIBRARY_PATH": folder},
                                           cli=os.path.join(folder, os.path.basename(CLI)), prefix=prefix)
            self.assertIn(f"cannot open serial port 95 ({device}): permission denied; add your user to the "
                          "'dialout' group", err)
            self.assertEqual((reply["device"], reply["reason"]), (device, "permission"))
        finally:
            os.close(slave)
            os.close(master)
            shutil.rmtree(folder)

    @unittest.skipIf(WINE, "the vendor library is looked for natively")
    def test_usb_library_missing(self):
        code, out, err = velnor("--usb", "version", 1, env={"LD_LIBRARY_PATH": None})
        self.assertEqual((code, out), (1, ""))
        self.assertIn("open USB: result 1: cannot open the USB reader: the vendor's USB library libSiUSBXp.so "
                      "could not be loaded", err)

if __name__ == "__main__":
    if WINE:
        # One Wine server for every run of the program, not one each.
        subprocess.run([WINESERVER, "-p"], check=True)
    outcome = unittest.main(verbosity=2, exit=False).result
    if WINE:
        # Wine lets go of the serial port before the simulator closes it.
        subprocess.run([WINESERVER, "-k"], check=False)
    sys.exit(0 if outcome.wasSuccessful() else 1)
