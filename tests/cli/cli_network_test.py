#!/usr/bin/env python3
"""The velnor tool against network readers that fail every way: each cause
named, the trace of routed exchanges, the monitor between a host and a
reader, and sweeps of many readers.

Runs inside `velnor-sim --serial com3 --tcp auto,mac=20 (three times)
--refusing auto --unanswered auto -- ...`: three network readers with
machine number 20, an address where connections are refused and one where
they get no answer. Environment as in cli_support.py, and from the simulator
VELNOR_SIM_REFUSING, VELNOR_SIM_UNANSWERED and (natively) VELNOR_COM3.
"""
import json
import os
import re
import shutil
import tempfile
import unittest

from cli_support import INTERRUPTED, TEXTS, WINE, Control, Running, main, velnor

FIRST, SECOND, THIRD = os.environ["VELNOR_SIM_TCP"].split(",")
REFUSING = os.environ["VELNOR_SIM_REFUSING"]
UNANSWERED = os.environ["VELNOR_SIM_UNANSWERED"]
TIME = r"\d\d:\d\d:\d\d\.\d{3}"


class NetworkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Control()

    def setUp(self):
        for reader in (FIRST, SECOND, THIRD):
            self.sim(f"reset {reader}")


class ExplainTest(NetworkTest):
    def test_each_cause_named(self):
        cases = [
            # (control commands, route, arguments, result, cause, words)
            ([], f"20={REFUSING}", ["version", 20], 3, "nothing-listening",
             f"nothing listening on {REFUSING}:5010 (the connection was refused)"),
            ([], f"20={UNANSWERED}", ["version", 20], 3, "no-answer-to-connect",
             f"no answer to connect at {UNANSWERED}:5010 within 1 s: the reader is off"),
            ([f"fault {FIRST} silence"], f"20={FIRST}", ["version", 20], 3, "silent",
             f"connected to {FIRST}:5010, but no reply to machine 20 within 1 s; it answers on 255 as machine 20, "
             "but not to this command"),
            ([f"fault {FIRST} silence count=all"], f"20={FIRST}", ["version", 20], 3, "silent",
             f"connected to {FIRST}:5010, but no reply to machine 20 within 1 s (and no reply on 255 either)"),
            # The wrong machine number: the reader says nothing to 2, so the
            # tool asks it on 255 who it is.
            ([], f"2={FIRST}", ["version", 2], 3, "other-machine",
             f"the reader there answers on 255 as machine 20: use --route 20={FIRST}"),
            ([f"fault {FIRST} wrong-mac"], f"20={FIRST}", ["version", 20], 3, "other-machine",
             f"a reply from machine 21, not 20: use --route 21={FIRST}"),
            ([f"fault {FIRST} delay 1500"], f"20={FIRST}", ["version", 20], 3, "late",
             "too late: the library waits 1 s"),
            ([f"fault {FIRST} malformed"], f"20={FIRST}", ["version", 20], 3, "malformed",
             f"a malformed reply from {FIRST}:5010: EF 14 0E 56 45 4C 4E"),
            ([f"fault {FIRST} close"], f"20={FIRST}", ["version", 20], 3, "closed",
             f"the reader at {FIRST}:5010 closed the connection without a reply"),
            ([f"fault {FIRST} reset"], f"20={FIRST}", ["version", 20], 3, "reset",
             f"the connection to {FIRST}:5010 was reset after the request"),
            ([f"fault {FIRST} short"], f"20={FIRST}", ["version", 20], 2, "two-bytes",
             f"the reader at {FIRST}:5010 sent two bytes (10 14), which count as no reply"),
            # Nothing reaches these numbers: said before anything is sent.
            ([], f"20={FIRST}", ["version", 21], 2, "no-route",
             "machine number 21 has no route (routed: 20) and no serial or USB link is open, so nothing was sent"),
            ([], f"20={FIRST}", ["get-mac"], 2, "no-route", "machine number 255 (asked by get-mac) has no route"),
        ]
        for controls, route, args, result, cause, words in cases:
            with self.subTest(cause=cause, controls=controls, args=args):
                self.setUp()
                for line in controls:
                    self.sim(line)
                code, out, err = velnor("--json", "--route", route, *args)
                reply = json.loads(out)
                if WINE and cause == "reset" and reply["cause"] == "closed":
                    # Wine's recv gives 0 for a connection the peer reset.
                    cause, words = "closed", "closed the connection without a reply"
                self.assertEqual((code, reply["result"], reply["meaning"], reply["cause"]),
                                 (result, result, TEXTS[result], cause))
                self.assertIn(words, reply["why"])
                self.assertIn(f"velnor: {args[0]}: why: {reply['why']}\n", err)
                if cause == "no-route":
                    self.assertEqual(self.sim(f"log {FIRST}"), "0")
        # The route to use, for scripts.
        code, out, _ = velnor("--json", "--route", f"2={FIRST}", "version", 2)
        self.assertEqual((json.loads(out)["use_route"], json.loads(out)["answers_as"]), (f"20={FIRST}", 20))


class TraceTest(NetworkTest):
    def test_routed_exchanges_on_standard_error(self):
        self.sim(f"block {FIRST} 0 3 48656C6C")
        code, out, err = velnor("--trace", "--route", f"20={FIRST}", "version", 20, "+", "read", 20, 3)
        self.assertEqual((code, out), (0, "VELNOR-SIM 1.0\nblock 3: 48 65 6C 6C  |Hell|  status 0\n"))
        link = re.escape(f"tcp {FIRST}:5010")
        patterns = [
            rf"^trace {TIME} {link} > machine 20: version \| 10 14 56$",
            rf"^trace {TIME} {link} < \d+\.\d ms machine 20: version \"VELNOR-SIM 1\.0\" \| 10 14 0E 56 45 4C 4E",
            rf"^trace {TIME} {link} > machine 20: read block 3 \| 10 14 52 03$",
            rf"^trace {TIME} {link} < \d+\.\d ms machine 20: block status 0, data 48 65 6C 6C \|Hell\| \| "
            r"10 14 05 00 48 65 6C 6C$",
        ]
        lines = err.splitlines()
        self.assertEqual(len(lines), len(patterns), err)
        for line, pattern in zip(lines, patterns):
            self.assertRegex(line, pattern)

    def test_routed_exchanges_in_json(self):
        code, out, _ = velnor("--json", "--trace", "--route", f"20={FIRST}", "version", 20)
        entries = json.loads(out)["trace"]
        self.assertEqual(len(entries), 1)
        entry = entries[0]
        self.assertEqual({k: entry[k] for k in ("link", "connect", "request", "request_words", "ending")},
                         {"link": f"tcp {FIRST}:5010", "connect": "connected", "request": "101456",
                          "request_words": "machine 20: version", "ending": "host-closed"})
        self.assertTrue(entry["reply"].startswith("10140E56454C4E4F52"))
        self.assertRegex(entry["time"], f"^{TIME}$")
        self.assertGreaterEqual(entry["reply_ms"], 0)

    def test_failed_exchanges_and_the_tools_own_question(self):
        code, _, err = velnor("--trace", "--route", f"20={REFUSING}", "version", 20)
        self.assertEqual(code, 3)
        self.assertRegex(err, rf"(?m)^trace {TIME} tcp {re.escape(REFUSING)}:5010 ! connection refused: nothing "
                              "listening$")
        self.sim(f"fault {FIRST} silence")
        code, _, err = velnor("--trace", "--route", f"20={FIRST}", "version", 20)
        self.assertEqual(code, 3)
        self.assertRegex(err, rf"(?m)^trace {TIME} tcp {re.escape(FIRST)}:5010 ! no reply; the host gave up after")
        self.assertRegex(err, rf"(?m)^trace {TIME} probe tcp {re.escape(FIRST)}:5010 \(the tool's own question\) > "
                              r"machine 255: who answers \| 10 FF 41$")
        self.assertRegex(err, r"(?m)\(the tool's own question\) < \d+\.\d ms machine 20: machine number 20 \|")


class MonitorTest(NetworkTest):
    def start(self, *args):
        run = Running("monitor", *args)
        run.wait_for("(Ctrl-C stops)")
        return run

    def test_relays_a_hosts_exchanges(self):
        run = self.start(FIRST, "--listen", "auto", "--exchanges", 2)
        listen = re.search(r"listening on (\S+):5010", run.stderr()).group(1)
        self.assertNotEqual(listen, FIRST)
        # The host program (here velnor itself) talks to the monitor.
        self.assertEqual(velnor("--route", f"20={listen}", "version", 20), (0, "VELNOR-SIM 1.0\n", ""))
        self.assertEqual(velnor("--route", f"20={listen}", "read", 20, 3)[0], 0)
        code, out, err = run.finish()
        self.assertEqual(code, 0, err)
        self.assertIn("velnor: monitor: 2 exchanges relayed", err)
        link = re.escape(f"tcp {FIRST}:5010")
        self.assertRegex(out, rf"(?m)^trace {TIME} {link} > machine 20: version \| 10 14 56$")
        self.assertRegex(out, rf"(?m)^trace {TIME} {link} < \d+\.\d ms machine 20: version \"VELNOR-SIM 1\.0\"")
        self.assertRegex(out, rf"(?m)^trace {TIME} {link} > machine 20: read block 3 \| 10 14 52 03$")
        self.assertEqual(self.sim(f"log {FIRST}").split()[1:], ["101456", "10145203"])

    def test_a_reader_that_refuses(self):
        run = self.start(REFUSING, "--listen", "auto", "--exchanges", 1, "--json")
        listen = re.search(r"listening on (\S+):5010", run.stderr()).group(1)
        self.assertEqual(velnor("--route", f"20={listen}", "version", 20)[0], 3)
        code, out, _ = run.finish()
        self.assertEqual(code, 0)
        started, exchange = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(started, {"command": "monitor", "listen": f"{listen}:5010", "reader": f"{REFUSING}:5010"})
        self.assertEqual((exchange["connect"], exchange["request"]), ("refused", "101456"))

    @unittest.skipIf(WINE, "serial ports are relayed on Linux")
    def test_relays_a_serial_port(self):
        run = self.start("serial", os.environ["VELNOR_COM3"], "--exchanges", 1)
        pty = re.search(r"the host opens (\S+) ", run.stderr()).group(1)
        self.assertEqual(velnor("--port", pty, "version", 1), (0, "VELNOR-SIM 1.0\n", ""))
        code, out, _ = run.finish()
        self.assertEqual(code, 0)
        self.assertRegex(out, rf"(?m)^trace {TIME} serial {re.escape(os.environ['VELNOR_COM3'])} > machine 1: "
                              r"version \| 10 01 56$")

    @unittest.skipIf(WINE, "Wine turns no signal into Ctrl-C for a program without a console")
    def test_ctrl_c_ends_it(self):
        run = self.start(FIRST, "--listen", "auto")
        run.interrupt()
        code, _, err = run.finish()
        self.assertEqual(code, INTERRUPTED)
        self.assertIn("velnor: monitor: 0 exchanges relayed", err)


class SweepTest(NetworkTest):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="velnor-sweep-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def readers_file(self, *lines):
        path = os.path.join(self.folder, "readers.txt")
        with open(path, "w") as f:
            f.write("# address, machine number (or -), label\n" + "\n".join(lines) + "\n")
        return path

    def test_every_kind_of_failure(self):
        self.sim(f"fault {SECOND} silence count=all")
        self.sim(f"fault {THIRD} malformed count=all")
        path = self.readers_file(f"{FIRST} 20 door 1", f"{FIRST} 7 door 1 again", f"{SECOND} gate",
                                 THIRD, f"{REFUSING} - dock", f"{UNANSWERED} 5 yard")
        code, out, err = velnor("sweep", path)
        self.assertEqual((code, err), (3, ""))
        lines = out.splitlines()
        expected = [
            rf"^{FIRST} door 1: machine 20, \"VELNOR-SIM 1\.0\", reply \d+\.\d ms$",
            rf"^{FIRST} door 1 again: machine 20, \"VELNOR-SIM 1\.0\", reply \d+\.\d ms; the readers file says "
            rf"machine 7: use --route 20={FIRST}$",
            rf"^{SECOND} gate: connected to {SECOND}:5010, but no reply to machine 255 within 1 s \(result 3\)$",
            rf"^{THIRD}: a malformed reply from {THIRD}:5010: EF 14 03 14 00 14 \(result 3\)$",
            rf"^{REFUSING} dock: nothing listening on {REFUSING}:5010 .* \(result 3\)$",
            rf"^{UNANSWERED} yard: no answer to connect at {UNANSWERED}:5010 within 1 s.* \(result 3\)$",
            r"^6 of 6 readers in \d+\.\d\d s: 2 answered, 1 malformed, 1 no-answer-to-connect, 1 nothing-listening, "
            r"1 silent$",
        ]
        self.assertEqual(len(lines), len(expected), out)
        for line, pattern in zip(lines, expected):
            self.assertRegex(line, pattern)
        code, out, _ = velnor("--json", "--workers", 2, "sweep", path)
        objects = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([(o["address"], o.get("label"), o["result"], o.get("cause")) for o in objects[:-1]], [
            (FIRST, "door 1", 0, None), (FIRST, "door 1 again", 0, None), (SECOND, "gate", 3, "silent"),
            (THIRD, None, 3, "malformed"), (REFUSING, "dock", 3, "nothing-listening"),
            (UNANSWERED, "yard", 3, "no-answer-to-connect")])
        self.assertEqual((objects[0]["mac"], objects[0]["version"]), (20, "VELNOR-SIM 1.0"))
        self.assertEqual((objects[1]["expected_mac"], objects[1]["use_route"]), (7, f"20={FIRST}"))
        self.assertEqual({k: objects[-1][k] for k in ("command", "readers", "answered", "failed", "causes")},
                         {"command": "sweep-summary", "readers": 6, "answered": 2, "failed": 4,
                          "causes": {"malformed": 1, "no-answer-to-connect": 1, "nothing-listening": 1,
                                     "silent": 1}})

    def test_addresses_and_ranges_on_the_line(self):
        code, out, _ = velnor("sweep", f"{FIRST}/32", f"{SECOND}-{SECOND.split('.')[-1]}", REFUSING)
        lines = out.splitlines()
        self.assertEqual(code, 3)
        self.assertRegex(lines[0], rf"^{FIRST}: machine 20, ")
        self.assertRegex(lines[1], rf"^{SECOND}: machine 20, ")
        self.assertRegex(lines[2], rf"^{REFUSING}: nothing listening")

    def test_a_command_chain_on_every_reader(self):
        # Equal machine numbers are fine: each reader is served on its own.
        path = self.readers_file(f"{FIRST} 20 a", f"{SECOND} - b", f"{REFUSING} - c")
        self.sim(f"block {SECOND} 0 3 48656C6C")
        code, out, err = velnor("--readers", path, "version", "@", "+", "read", "@", 3)
        self.assertEqual(code, 3)
        self.assertEqual(out.splitlines(), [
            f"{FIRST} a: VELNOR-SIM 1.0", f"{FIRST} a: block 3: 00 00 00 00  |....|  status 0",
            f"{SECOND} b: VELNOR-SIM 1.0", f"{SECOND} b: block 3: 48 65 6C 6C  |Hell|  status 0"])
        self.assertIn(f"velnor: {REFUSING} c: get-mac: result 3: {TEXTS[3]}", err)
        self.assertIn(f"velnor: {REFUSING} c: get-mac: why: nothing listening on {REFUSING}:5010", err)
        self.assertIn("velnor: 3 of 3 readers done, 1 failed", err)
        code, out, _ = velnor("--json", "--readers", FIRST, "--readers", SECOND, "set-mac", 20, 21)
        self.assertEqual(code, 0)
        self.assertEqual([(o["address"], o["command"], o["new"]) for o in map(json.loads, out.splitlines())],
                         [(FIRST, "set-mac", 21), (SECOND, "set-mac", 21)])
        for reader in (FIRST, SECOND):
            self.assertIn("mac=21 ", self.sim(f"get {reader} state"))

    @unittest.skipIf(WINE, "Wine turns no signal into Ctrl-C for a program without a console")
    def test_interrupted_sweep_reports_how_far_it_got(self):
        path = self.readers_file(FIRST, *[UNANSWERED] * 8)
        run = Running("--workers", 1, "sweep", path)
        run.wait_for(f"{FIRST}: machine 20", stream="out")
        run.interrupt()
        code, out, err = run.finish()
        self.assertEqual(code, INTERRUPTED)
        done = int(re.search(r"^(\d) of 9 readers in", out, re.M).group(1))
        self.assertLess(done, 9)
        self.assertIn(f"velnor: sweep interrupted (Ctrl-C) after {done} of 9 readers", err)


if __name__ == "__main__":
    main()
