#!/usr/bin/env python3
"""End-to-end tests of the velnor command-line tool against the simulator.

Runs inside `velnor-sim --serial com3 --tcp ADDR,mac=20 -- ...`: the serial
reader is machine number 1 on COM3, the network reader machine number 20 on
ADDR. Each test checks the tool's output and exit status and, through the
simulator's control port, what reached the reader.

Environment: VELNOR_CLI (the program), VELNOR_CLI_TCP (the network reader's
address), VELNOR_SIM_CONTROL (from the simulator), VELNOR_CLI_WINE (the Wine
loader, when the program is velnor.exe) and then VELNOR_WINESERVER (the server
that loader starts, from tests/windows/with-wine-prefix.sh).
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

CLI = os.environ["VELNOR_CLI"]
WINE = os.environ.get("VELNOR_CLI_WINE")
WINESERVER = os.environ["VELNOR_WINESERVER"] if WINE else None
TCP = os.environ["VELNOR_CLI_TCP"]
USAGE = 64

# Link name -> (link options, simulator endpoint, machine number).
LINKS = {
    "serial": (["--port", "3"], "com3", 1),
    "network": (["--route", f"20={TCP}"], TCP, 20),
}


def velnor(*args, stderr=None):
    """Runs the program; returns its exit status, standard output and error.

    The output goes through files, not pipes: under Wine, helper processes
    that the first program starts inherit its descriptors and outlive it.
    """
    cmd = ([WINE] if WINE else []) + [CLI] + [str(a) for a in args]
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=stderr or err,
                              timeout=120).returncode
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
            (["version", 9], {"ok": False, "result": 2, "meaning": "no reply from the reader"}),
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
            (["fault com3 silence"], [*serial, "version", 1], 2, "result 2: no reply from the reader"),
            (["fault com3 malformed"], [*serial, "bell", 1, "on"], 3, "result 3: bad reply"),
            ([f"fault {TCP} wrong-mac"], [*network, "read", 20, 0], 3, "result 3: bad reply"),
            (["tags com3 clear"], [*serial, "uids", 1], 4, "result 4: no whole tag identifier: no tag"),
            (["tags com3 clear"], [*serial, "lock", 1, 3], 4, "result 4: not locked: no tag"),
            ([], [*serial, "led", 9, "on"], 2, "led: result 2: no reply"),
            # Routed machine numbers only: another one has no link to take.
            ([], [*network, "version", 1], 2, "result 2: no reply"),
            (["lock com3 0 20"], [*serial, "write-range", 1, 0, "00" * 4 * 24], 4,
             "the run stopped in blocks 16..23; blocks 0..15 written"),
            (["fault com3 silence count=all"], [*serial, "read-range", 1, 0, 3], 2,
             "result 2: no reply from the reader; the run stopped in blocks 0..2"),
            ([], ["--port", 99, "version", 1], 1, "open COM99: result 1: the serial port could not be opened"),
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
        cases = [
            ([*link, "read", 1, 244], "read: block 244 is out of range (0..243)"),
            ([*link, "read", 256, 0], "machine number 256 is out of range (0..255)"),
            ([*link, "read", -1, 0], "machine number -1 is out of range"),
            ([*link, "reg", 1, 5, 9], "register value 9 is out of range (0..8)"),
            ([*link, "reg", 1, 256, 0], "register 256 is out of range (0..255)"),
            ([*link, "set-mac", 1, "x7"], "new machine number 'x7' is not a number"),
            ([*link, "write", 1, 10, "0102030"], "odd number of hex digits"),
            ([*link, "write", 1, 10, "zz112233"], "'z', which is not a hex digit"),
            ([*link, "write", 1, 10, "010203"], "a block holds 4 bytes; the data has 3"),
            ([*link, "write-range", 1, 0, "010203040506"], "6 bytes is not a whole number of 4-byte blocks"),
            ([*link, "read-range", 1, 241, 3], "blocks 241..243: a run ends at block 242"),
            ([*link, "read-range", 1, 0, 0], "block count 0 is out of range (1..243)"),
            ([*link, "led", 1, "maybe"], "LED must be 'on' or 'off'"),
            ([*link, "frobnicate", 1], "unknown command 'frobnicate'"),
            ([*link, "read", 1], "usage: velnor read MAC BLOCK"),
            ([*link, "led", 1, "on", "+"], "'+' must stand between two commands"),
            # A bad later command stops the run before the first call.
            ([*link, "led", 1, "on", "+", "read", 1, 300], "block 300 is out of range"),
            (["--route", "20=127.0.0", "version", 20], "'127.0.0' is not a dotted IPv4 address"),
            (["--route", "20=127.0.0.256", "version", 20], "is not a dotted IPv4 address"),
            (["--route", "20=127.0.0.010", "version", 20], "leading zero would be read as octal"),
            (["--route", "0=127.0.0.1", "version", 20], "routed machine number 0 is out of range (1..255)"),
            (["--route", "127.0.0.1", "version", 20], "--route takes MAC=ADDRESS"),
            ([*link, "--route", f"20={TCP}", "version", 20], "machine number 20 is routed twice"),
            (["--usb", "--port", 3, "version", 1], "--port and --usb exclude each other"),
            (["--port", 0, "version", 1], "--port 0 is out of range (1..999)"),
            (["--port"], "--port needs a value"),
            (["--bogus", *link, "version", 1], "unknown option '--bogus'"),
            (["version", 1], "no link: give --port N, --usb or --route"),
            (link, "no command given"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                code, out, err = velnor(*args)
                self.assertEqual((code, out), (USAGE, ""))
                self.assertIn(words, err)
        for _, endpoint, _ in LINKS.values():
            self.assertEqual(self.sim.requests(endpoint), [], endpoint)

    def test_help(self):
        for args in (["--help"], ["help"]):
            code, out, _ = velnor(*args)
            self.assertEqual(code, 0)
            for command in ("led MAC on|off", "read-range MAC FIRST COUNT", "dump MAC", "--route MAC=ADDR"):
                self.assertIn(command, out)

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


if __name__ == "__main__":
    if WINE:
        # One Wine server for every run of the program, not one each.
        subprocess.run([WINESERVER, "-p"], check=True)
    outcome = unittest.main(verbosity=2, exit=False).result
    if WINE:
        # Wine lets go of the serial port before the simulator closes it.
        subprocess.run([WINESERVER, "-k"], check=False)
    sys.exit(0 if outcome.wasSuccessful() else 1)
