#!/usr/bin/env python3
"""End-to-end tests of the velnor command-line tool against the simulator:
one reader on a serial port and one on the network, each command's output,
exit status and what reached the reader; runs that stop, Ctrl-C, output that
cannot be written, the serial explanations and trace, ports and scans.

Runs inside `velnor-sim --serial com3 --tcp ADDR,mac=20 -- ...`: the serial
reader is machine number 1 on COM3, the network reader machine number 20 on
ADDR. Environment as in cli_support.py, and VELNOR_CLI_LIBRARY_DIR (the
folder of libvelnor.so, for the runs as an unprivileged user).
"""
import fcntl
import glob
import grp
import json
import os
import pty
import pwd
import re
import shutil
import subprocess
import tempfile
import termios
import unittest

from cli_support import (CLI, INTERRUPTED, OUTPUT_FAILED, TCP, TEXTS, USAGE, VERSION, WINE, Control, Running, main,
                         velnor)

# Link name -> (link options, simulator endpoint, machine number).
LINKS = {
    "serial": (["--port", "3"], "com3", 1),
    "network": (["--route", f"20={TCP}"], TCP, 20),
}
ALSO_OFF = {"LED": "bell off, automatic bell off, automatic reading off",
            "bell": "LED off, automatic bell off, automatic reading off",
            "automatic bell": "LED off, bell off, automatic reading off",
            "automatic reading": "LED off, bell off, automatic bell off"}


class CliTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Control()

    def setUp(self):
        for _, endpoint, _ in LINKS.values():
            self.sim(f"reset {endpoint}")

    def ok(self, *args):
        code, out, err = velnor(*args)
        self.assertEqual((code, err), (0, ""), f"velnor {args}: {out}")
        return out

    def test_switches_send_the_control_byte(self):
        # Each run starts with every switch off; a single switch says what
        # went with it.
        cases = [
            (["led", "on"], "LED", "on", "02"),
            (["led", "off"], "LED", "off", "00"),
            (["bell", "on"], "bell", "on", "01"),
            (["autobell", "on"], "automatic bell", "on", "10"),
            (["autoread", "on"], "automatic reading", "on", "20"),
        ]
        for name, (link, endpoint, mac) in LINKS.items():
            for (command, switch), words, state, ctrl in cases:
                with self.subTest(link=name, command=command, switch=switch):
                    out = self.ok(*link, command, mac, switch)
                    self.assertEqual(out, f"machine {mac}: {words} {state}; also sent: {ALSO_OFF[words]}\n")
                    self.assertIn(f"ctrl={ctrl} ", self.sim(f"get {endpoint} state"))
            with self.subTest(link=name, command="led + autoread + led off"):
                # The third command switches the LED off and, as the library
                # sends the whole byte, says that automatic reading stays on.
                out = self.ok(*link, "led", mac, "on", "+", "autoread", mac, "on", "+", "led", mac, "off")
                self.assertEqual(out.splitlines()[1:], [
                    f"machine {mac}: automatic reading on; also sent: LED on, bell off, automatic bell off",
                    f"machine {mac}: LED off; also sent: bell off, automatic bell off, automatic reading on"])
                self.assertIn("ctrl=20 ", self.sim(f"get {endpoint} state"))

    def test_switches_command_sets_all_four(self):
        link, endpoint, mac = LINKS["serial"]
        cases = [
            (["led", "autoread"], "22", "LED on, bell off, automatic bell off, automatic reading on"),
            # The bell comes before the automatic bell it would end.
            (["bell", "autobell"], "11", "LED off, bell on, automatic bell on, automatic reading off"),
            (["led=off", "bell=on"], "01", "LED off, bell on, automatic bell off, automatic reading off"),
            ([], "00", "LED off, bell off, automatic bell off, automatic reading off"),
        ]
        for switches, ctrl, words in cases:
            with self.subTest(switches=switches):
                self.sim(f"output {endpoint} clear")
                self.assertEqual(self.ok(*link, "switches", mac, *switches), f"machine {mac}: {words}\n")
                self.assertIn(f"ctrl={ctrl} ", self.sim(f"get {endpoint} state"))
        code, out, _ = velnor("--json", *link, "switches", mac, "led")
        self.assertEqual({k: json.loads(out)[k] for k in ("led", "bell", "autobell", "autoread")},
                         {"led": True, "bell": False, "autobell": False, "autoread": False})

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
        # Machine number 0 through a route only when forced: routes take 1..255.
        self.sim(f"reset {TCP}")
        code, out, err = velnor(*network, "set-mac", 20, 0)
        self.assertEqual((code, out), (USAGE, ""))
        self.assertIn("routes take machine numbers 1..255", err)
        self.assertIn("--force", err)
        self.assertEqual(self.sim.requests(TCP), [])
        self.assertEqual(self.ok(*network, "--force", "set-mac", 20, 0), "machine 20 is now machine 0\n")
        self.assertIn("mac=0 ", self.sim(f"get {TCP} state"))
        # Over serial, 0 needs no force.
        self.sim("reset com3")
        self.assertEqual(self.ok(*serial, "set-mac", 1, 0), "machine 1 is now machine 0\n")

    def test_single_blocks(self):
        for name, (link, endpoint, mac) in LINKS.items():
            with self.subTest(link=name):
                self.sim(f"block {endpoint} 0 10 48656C6C")
                self.assertEqual(self.ok(*link, "read", mac, 10), "block 10: 48 65 6C 6C  |Hell|  status 0\n")
                self.assertEqual(self.ok(*link, "write", mac, 11, "01 02:03-04"), "block 11 written: 01 02 03 04\n")
                self.assertEqual(self.sim(f"get {endpoint} block 0 11"), "01020304 unlocked")
                self.assertEqual(self.ok(*link, "--yes", "lock", mac, 243), "block 243 locked\n")
                self.assertEqual(self.sim(f"get {endpoint} block 0 243"), "00000000 locked")
                self.assertEqual(self.ok(*link, "read", mac, 243),
                                 "block 243: 00 00 00 00  |....|  status 1\n")
                code, _, err = velnor(*link, "write", mac, 243, "FFFFFFFF")
                self.assertEqual(code, 4)
                self.assertIn("result 4: not written: the block is locked", err)

    @unittest.skipIf(WINE, "the terminal is a Linux pseudo-terminal")
    def test_lock_asks_on_a_terminal(self):
        link, endpoint, mac = LINKS["serial"]
        for answer, code, locked in (("n", USAGE, "unlocked"), ("y", 0, "locked")):
            with self.subTest(answer=answer):
                self.sim(f"reset {endpoint}")
                process = pty.fork()
                pid, terminal = process
                if pid == 0:
                    os.execv(CLI, [CLI, *link, "lock", str(mac), "3"])
                shown = b""
                while b"[y/N]" not in shown:
                    shown += os.read(terminal, 1024)
                self.assertIn(b"lock block 3 of the tag at machine 1?", shown)
                os.write(terminal, answer.encode() + b"\n")
                try:
                    while os.read(terminal, 1024):
                        pass
                except OSError:  # EIO once the program has ended
                    pass
                _, status = os.waitpid(pid, 0)
                os.close(terminal)
                self.assertEqual(os.waitstatus_to_exitcode(status), code)
                self.assertEqual(self.sim(f"get {endpoint} block 0 3"), f"00000000 {locked}")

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
        # The dump covers blocks 0..243, each read on its own.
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

    def test_range_reads_show_block_status(self):
        link, endpoint, mac = LINKS["network"]
        self.sim(f"lock {endpoint} 0 2")
        self.sim(f"lock {endpoint} 0 243")
        table = self.ok(*link, "read-range", mac, 0, 4).splitlines()
        self.assertEqual(table[1], "    0  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  |................|  2 locked")
        reply = json.loads(self.ok("--json", *link, "read-range", mac, 240, 4))
        self.assertEqual((reply["first"], reply["status"]), (240, [0, 0, 0, 1]))

    def test_stopped_runs_keep_what_they_got(self):
        # 48 good replies, then none: the run stops at block 48 and still
        # shows blocks 0..47, in the table and in the JSON.
        link, endpoint, mac = LINKS["serial"]
        self.sim(f"block {endpoint} 0 47 2F2F2F2F")
        for args in ([*link, "dump", mac], ["--json", *link, "dump", mac]):
            with self.subTest(json=args[0] == "--json"):
                self.sim(f"faults {endpoint} clear")
                self.sim(f"fault {endpoint} delay 0 count=48")
                self.sim(f"fault {endpoint} silence count=all")
                code, out, err = velnor(*args)
                self.assertEqual(code, 2)
                self.assertIn(f"dump: result 2: {TEXTS[2]}; the run stopped at block 48; blocks 0..47 read", err)
                if args[0] == "--json":
                    reply = json.loads(out)
                    self.assertEqual((reply["ok"], reply["stopped_at"], len(reply["blocks"]), len(reply["status"])),
                                     (False, 48, 48, 48))
                    self.assertEqual(reply["blocks"][47], "2F2F2F2F")
                else:
                    rows = out.splitlines()
                    self.assertEqual(len(rows), 1 + 12)
                    self.assertEqual(rows[-1][:7], "   44  ")
                    self.assertTrue(rows[-1].endswith("  |............////|"), rows[-1])

    def test_json(self):
        link, endpoint, mac = LINKS["network"]
        self.sim(f"block {endpoint} 0 5 00FF7F80")
        cases = [
            (["version", mac], {"command": "version", "ok": True, "result": 0, "mac": mac,
                                "version": "VELNOR-SIM 1.0"}),
            (["uids", mac], {"count": 2, "uids": ["E004010000000001", "E004010000000002"]}),
            (["read", mac, 5], {"block": 5, "status": 0, "data": "00FF7F80"}),
            (["read-range", mac, 4, 2], {"first": 4, "count": 2, "blocks": ["00000000", "00FF7F80"],
                                         "status": [0, 0]}),
            (["write", mac, 6, "0A0B0C0D"], {"block": 6, "data": "0A0B0C0D"}),
            (["led", mac, "on"], {"mac": mac, "on": True,
                                  "sent": {"led": True, "bell": False, "autobell": False, "autoread": False}}),
            # Failures carry the header's text of their code.
            (["version", 9], {"ok": False, "result": 2, "meaning": TEXTS[2], "cause": "no-route"}),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                code, out, _ = velnor("--json", *link, *args)
                reply = json.loads(out)
                self.assertEqual(code, reply["result"])
                self.assertEqual({k: reply.get(k) for k in expected}, expected)
        # Joined commands: one object a line.
        code, out, _ = velnor("--json", "--yes", *link, "lock", mac, 7, "+", "read", mac, 7)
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
            (["tags com3 clear"], [*serial, "--yes", "lock", 1, 3], 4, "result 4: not locked: no tag"),
            ([], [*serial, "led", 9, "on"], 2, "led: result 2: no reply"),
            # Routed machine numbers only: another one has no link to take.
            ([], [*network, "version", 1], 2, "result 2: no reply"),
            (["lock com3 0 20"], [*serial, "write-range", 1, 0, "00" * 4 * 24], 4,
             "not written: a block is locked or no tag is present; the run stopped at block 20; blocks 0..19 written"),
            (["fault com3 silence count=all"], [*serial, "read-range", 1, 0, 3], 2,
             f"result 2: {TEXTS[2]}; the run stopped at block 0; no block read"),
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

    def test_serial_failures_explained(self):
        # The tool sees no bytes on a serial port, so it asks who answers on
        # 255 after a failure.
        link, endpoint, mac = LINKS["serial"]
        cases = [
            # (control commands, machine number, result, cause, words)
            ([], 9, 2, "other-machine", "no reply from machine 9 on COM3; the reader there answers on 255 as "
                                        "machine 1: use machine number 1"),
            (["fault com3 silence count=all"], 1, 2, "nothing-answers",
             "no reply from machine 1 on COM3, and nothing answers on 255 either"),
            (["fault com3 malformed"], 1, 3, "bad-reply",
             "a bad reply from machine 1 on COM3; it answers on 255 as machine 1, so its reply to this command was "
             "malformed"),
        ]
        for controls, asked, result, cause, words in cases:
            with self.subTest(cause=cause):
                self.sim(f"reset {endpoint}")
                for line in controls:
                    self.sim(line)
                code, out, err = velnor("--json", *link, "version", asked)
                reply = json.loads(out)
                self.assertEqual((code, reply["result"], reply["cause"]), (result, result, cause))
                self.assertIn(words, reply["why"])
                self.assertIn(f"velnor: version: why: {words}", err)

    @unittest.skipIf(WINE, "serial ports are traced on Linux")
    def test_serial_trace(self):
        link, endpoint, mac = LINKS["serial"]
        self.sim(f"block {endpoint} 0 5 48656C6C")
        code, out, err = velnor("--trace", *link, "read", mac, 5)
        self.assertEqual((code, out), (0, "block 5: 48 65 6C 6C  |Hell|  status 0\n"))
        device = os.environ["VELNOR_COM3"]
        lines = err.splitlines()
        self.assertEqual(len(lines), 2, err)
        self.assertRegex(lines[0], rf"^trace \d\d:\d\d:\d\d\.\d{{3}} serial {re.escape(device)} > machine 1: "
                                   r"read block 5 \| 10 01 52 05$")
        self.assertRegex(lines[1], r" < \d+\.\d ms machine 1: block status 0, data 48 65 6C 6C \|Hell\| \| "
                                   r"10 01 05 00 48 65 6C 6C$")
        # A malformed reply shows its bytes in the explanation.
        self.sim(f"fault {endpoint} malformed")
        code, out, err = velnor("--json", "--trace", *link, "version", mac)
        reply = json.loads(out)
        self.assertEqual((code, reply["cause"]), (3, "malformed"))
        self.assertIn(f"a malformed reply from {device}: EF 01 0E 56", reply["why"])
        self.assertEqual([entry["request"] for entry in reply["trace"]], ["100156"])
        self.assertTrue(reply["trace"][0]["reply"].startswith("EF010E"))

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
            ([*link, "write-range", 1, 241, "00" * 12], "blocks 241..243: a run ends at block 242", "write-range"),
            ([*link, "read-range", 1, 242, 3], "blocks 242..244: the last block is 243", "read-range"),
            ([*link, "read-range", 1, 0, 0], "block count 0 is out of range (1..244)", "read-range"),
            ([*link, "led", 1, "maybe"], "LED must be 'on' or 'off'", "led"),
            ([*link, "switches", 1, "fan"], "'fan' is no switch", "switches"),
            ([*link, "uids", "1,5-3"], "machine number range 5-3 runs backwards", "uids"),
            ([*link, "frobnicate", 1], "unknown command 'frobnicate'", None),
            ([*link, "read", 1], "usage: velnor read MAC BLOCK", "read"),
            ([*link, "led", 1, "on", "+"], "'+' must stand between two commands", None),
            ([*link, "version", "@"], "'@' (each reader's machine number) needs --readers", "version"),
            ([*link, "version", 1, "+", "sweep", TCP], "'sweep' runs alone", "sweep"),
            # A lock without a terminal to ask on needs --yes.
            ([*link, "lock", 1, 3], "give --yes", "lock"),
            ([*link, "--route", f"21={TCP}", "set-mac", 21, 0], "give --force", "set-mac"),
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
            (["version", 1], "no link: give --port N, --usb, --route MAC=ADDRESS or --readers", None),
            (["--route", f"20={TCP}", "scan"], "scan asks machine numbers on a serial or USB link", "scan"),
            (["help", "frobnicate"], "help: no command 'frobnicate'", None),
            (["sweep", "10.1.2.0/8"], "prefix length of 10.1.2.0/8 8 is out of range (16..32)", None),
            (["sweep", "10.1.2.9-3"], "range 10.1.2.9-3 runs backwards", None),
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
                            "uids MAC...", "--version", "sweep READERS...", "monitor ADDRESS", "ports", "--trace"):
                self.assertIn(command, out)
        code, out, _ = velnor("help", "read-range")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("Usage: velnor read-range MAC FIRST COUNT\n"), out)
        self.assertIn("each tried up to 11 times", out)

    def test_docs_exit_status_table(self):
        # docs/CLI.md gives the library's codes the header's words.
        docs = os.path.join(os.path.dirname(os.path.dirname(os.environ["VELNOR_HEADER"])), "docs", "CLI.md")
        with open(docs) as f:
            text = f.read()
        section = text[text.index("## Exit status"):]
        rows = dict(re.findall(r"^\| (\d+) \| (.*) \|$", section, re.M))
        own = {USAGE, OUTPUT_FAILED, INTERRUPTED}
        self.assertEqual({int(code): words for code, words in rows.items() if int(code) not in own}, TEXTS)
        self.assertEqual(rows[str(USAGE)], "bad command line; nothing was sent")
        self.assertEqual(set(int(code) for code in rows) & own, own)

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
        for macs in ([1, 20], ["1,20"], ["1-1,20"]):
            with self.subTest(macs=macs):
                code, out, err = velnor(*link, "uids", *macs)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(out, "machine 1:\nE004010000000001\nE004010000000002\nmachine 20:\n0123456789ABCDEF\n")
        # A reader that fails is reported under its number; the others are
        # still asked, and the status is the first failure's code.
        self.sim("tags com3 clear")
        code, out, err = velnor(*link, "uids", 1, 9, 20)
        self.assertEqual(code, 4)
        self.assertEqual(out, "machine 20:\n0123456789ABCDEF\n")
        self.assertEqual(err.splitlines()[:2], [
            "velnor: uids machine 1: result 4: no whole tag identifier: no tag in the field",
            f"velnor: uids machine 9: result 2: {TEXTS[2]}"])
        code, out, _ = velnor("--json", *link, "uids", 1, 9, 20)
        replies = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([(r["mac"], r["ok"], r["result"]) for r in replies], [(1, False, 4), (9, False, 2), (20, True, 0)])
        self.assertEqual(replies[2]["uids"], ["0123456789ABCDEF"])

    def test_scan(self):
        link, endpoint, _ = LINKS["serial"]
        self.sim(f"set {endpoint} mac 2")
        code, out, _ = velnor(*link, "scan", "0-3")
        self.assertEqual(code, 0)
        self.assertEqual(out, "on 255: machine 2 answers\nmachine 2: VELNOR-SIM 1.0\n"
                              "1 of 4 machine numbers answered: 2\n")
        code, out, _ = velnor("--json", *link, "scan", "5,7")
        self.assertEqual(code, 2)
        self.assertEqual(json.loads(out.splitlines()[-1]), {"command": "scan-summary", "asked": 2, "answered": []})

    def test_ports(self):
        code, out, err = velnor("ports")
        self.assertEqual(code, 0, err)
        if WINE:
            # Wine lists the ports of its registry, not the prefix's links to
            # the simulator's pty.
            for line in out.splitlines():
                self.assertRegex(line, r"^--port (\d+) +COM\1 +\S")
        else:
            self.assertRegex(out, rf"(?m)^--port 3 +{re.escape(os.environ['VELNOR_COM3'])} +VELNOR_COM3$")
        if not WINE:
            code, out, _ = velnor("--json", "ports")
            self.assertIn({"command": "ports", "ok": True, "result": 0, "port": "3"},
                          [{k: v for k, v in json.loads(line).items() if k in ("command", "ok", "result", "port")}
                           for line in out.splitlines()])

    @unittest.skipIf(WINE, "device paths are for Linux")
    def test_port_by_device_path(self):
        device = os.environ["VELNOR_COM3"]
        self.assertEqual(self.ok("--port", device, "version", 1), "VELNOR-SIM 1.0\n")
        code, out, err = velnor("--json", "--port", "/nonexistent/ttyUSB7", "version", 1)
        reply = json.loads(out)
        self.assertEqual((code, reply["port"], reply["reason"]), (1, "/nonexistent/ttyUSB7", "missing"))
        self.assertIn("open /nonexistent/ttyUSB7: result 1: cannot open serial port /nonexistent/ttyUSB7: "
                      "no such device", err)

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
        self.assertEqual(re.findall(rb"reading blocks: (\d+) of 40", shown), [str(n).encode() for n in range(40)])

    @unittest.skipIf(WINE, "Wine turns no signal into Ctrl-C for a program without a console")
    def test_interrupt_reports_how_far_it_got(self):
        # Ctrl-C in a write of 100 blocks: the run stops after the block under
        # way and says which blocks were written; the reader has exactly those.
        link, endpoint, mac = LINKS["serial"]
        self.sim(f"fault {endpoint} delay 20 count=all")
        run = Running("--json", *link, "write-range", mac, 0, "AB" * 4 * 100)
        while len(self.sim.requests(endpoint)) < 10:
            pass
        run.interrupt()
        code, out, err = run.finish()
        self.assertEqual(code, INTERRUPTED)
        reply = json.loads(out)
        written = reply["written"]
        self.assertEqual((reply["ok"], reply["stopped_at"]), (False, written))
        self.assertIn(f"write-range: interrupted (Ctrl-C) before block {written}; blocks 0..{written - 1} written",
                      err)
        self.assertEqual(self.sim(f"get {endpoint} block 0 {written - 1}"), "ABABABAB unlocked")
        self.assertEqual(self.sim(f"get {endpoint} block 0 {written}"), "00000000 unlocked")

    @unittest.skipIf(WINE, "/dev/full is a Linux device")
    def test_output_that_cannot_be_written(self):
        for args in (["--json", "--port", 3, "read-range", 1, 0, 4], ["--port", 3, "version", 1], ["--help"]):
            with self.subTest(args=args), open("/dev/full", "w") as full:
                code = subprocess.run([CLI, *map(str, args)], stdout=full, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(code.returncode, OUTPUT_FAILED)
                self.assertIn(b"velnor: cannot write to standard output: No space left on device", code.stderr)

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
            ("/nonexistent/velnor-com97", "missing", "no such device (set VELNOR_COM97 to the device to use, or give "
                                                     "its path: --port /dev/ttyUSB0; 'velnor ports' lists them)"),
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
    main()
