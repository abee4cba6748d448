#!/usr/bin/env python3
"""The 64-bit Windows simulator kit under Wine, as a Windows developer uses
it, with no Linux simulator involved:

- velnor-sim.exe from the kit serves network readers on free addresses it
  picks and reports, which the CLI (velnor.exe) reaches through a route
  while the control port steers them, and refuses connections where it
  holds an address without listening; it refuses a serial reader on a COM
  port that is not there, saying why, and stops in order on Ctrl-C;
- with --exec it runs the network and USB subset of the end-to-end tests,
  which find the readers in what it exports, and passes on the exit status
  of what it runs;
- the kit's SiUSBXp.dll, put beside the host program, plays the USB reader.

Runs in a Wine prefix of its own (tests/windows/with-wine-prefix.sh).
Environment: VELNOR_SIM_KIT (the zip), VELNOR_CLI (velnor.exe), VELNOR_DLL
(VELNOR.dll), VELNOR_E2E_PROGRAM (velnor_e2e_tests.exe) and VELNOR_WINE64
(the Wine loader).
"""
import os
import shutil
import signal
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import HANG_GUARD_S, run_program, windows_path  # noqa: E402
from simulator import Simulator  # noqa: E402

WINE = os.environ["VELNOR_WINE64"]
# The end-to-end tests that need no serial reader: every reader and tag
# command over the network and over USB, and the USB link's own tests.
E2E_FILTER = "*/Network:*/Usb:UsbLink.*"
E2E_TIMEOUT_S = 600


def run(args, cwd=None, env=None, timeout=HANG_GUARD_S):
    """Runs a Windows program; its exit status, standard output and error."""
    return run_program([WINE] + args, cwd=cwd, env=env, timeout=timeout)


class KitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="velnor-sim-kit.")
        # The kit as unpacked (its one folder), and a host program's folder:
        # the library, the programs and, beside them, the kit's stand-in.
        kit = os.environ["VELNOR_SIM_KIT"]
        cls.kit = os.path.join(cls.scratch, os.path.splitext(os.path.basename(kit))[0])
        cls.host = os.path.join(cls.scratch, "host")
        with zipfile.ZipFile(kit) as z:
            z.extractall(cls.scratch)
        os.mkdir(cls.host)
        for variable in ("VELNOR_CLI", "VELNOR_DLL", "VELNOR_E2E_PROGRAM"):
            shutil.copy(os.environ[variable], cls.host)
        shutil.copy(os.path.join(cls.kit, "SiUSBXp.dll"), cls.host)
        cls.sim = os.path.join(cls.kit, "velnor-sim.exe")
        cls.cli = os.path.join(cls.host, os.path.basename(os.environ["VELNOR_CLI"]))
        cls.e2e = os.path.join(cls.host, os.path.basename(os.environ["VELNOR_E2E_PROGRAM"]))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def start_simulator(self, *args):
        sim = Simulator([WINE, self.sim, *args])
        self.addCleanup(sim.stop)
        return sim

    def control(self, sim, line):
        reply = sim.command(line)
        self.assertTrue(reply.startswith("ok"), f"{line}: {reply}")
        return reply[3:]

    def test_cli_reaches_the_network_reader_through_a_route(self):
        sim = self.start_simulator("--tcp", "auto,mac=20", "--refusing", "auto")
        reader = sim.exports["VELNOR_SIM_TCP"]
        route = ["--route", f"20={reader}"]
        cases = [
            # (control lines before, CLI arguments, exit status, output, control query, words in its reply)
            (["set {ep} version Kit reader 2"], ["version", 20], 0, "Kit reader 2\n", None, None),
            ([], ["write", 20, 11, "0A0B0C0D"], 0, "block 11 written: 0A 0B 0C 0D\n",
             "get {ep} block 0 11", "0A0B0C0D unlocked"),
            (["block {ep} 0 12 48656C6C"], ["read", 20, 12], 0, "block 12: 48 65 6C 6C  |Hell|  status 0\n",
             None, None),
            ([], ["led", 20, "on"], 0,
             "machine 20: LED on; also sent: bell off, automatic bell off, automatic reading off\n",
             "get {ep} state", "ctrl=02 "),
            (["fault {ep} silence"], ["version", 20], 3, "", "faults {ep}", "0"),
            (["fault {ep} wrong-mac"], ["read", 20, 0], 3, "", "log {ep}", "1 10145200"),
        ]
        for before, args, status, output, query, words in cases:
            with self.subTest(args=args):
                self.control(sim, f"reset {reader}")
                for line in before:
                    self.control(sim, line.format(ep=reader))
                code, out, err = run([self.cli, *route, *map(str, args)])
                self.assertEqual((code, out), (status, output), err)
                if query:
                    self.assertIn(words, self.control(sim, query.format(ep=reader)))
        # Where the simulator holds an address without listening, the
        # connection is refused: a network failure.
        code, out, err = run([self.cli, "--route", f"21={sim.exports['VELNOR_SIM_REFUSING']}", "version", "21"])
        self.assertEqual((code, out), (3, ""), err)

    def test_ctrl_c_stops_the_simulator_in_order(self):
        sim = self.start_simulator("--tcp", "auto")
        sim.process.send_signal(signal.SIGINT)  # Wine turns it into the console's Ctrl-C
        self.assertEqual(sim.process.wait(timeout=HANG_GUARD_S), 0, sim.stderr())

    def test_serial_reader_on_a_missing_com_port_is_refused_with_the_reason(self):
        # The prefix has no COM9; serial_wine_test.py serves one on a port pair.
        code, out, err = run([self.sim, "--serial", "COM9", "--tcp", "auto"])
        self.assertEqual((code, out), (1, ""))
        self.assertIn("--serial COM9: cannot open COM9: ", err)
        self.assertIn("null-modem pair", err)
        code, out, _ = run([self.sim, "--help"])
        self.assertEqual(code, 0)
        self.assertIn("Windows: on COM port NAME", out)

    def test_exec_runs_the_end_to_end_tests_over_network_and_usb(self):
        code, out, err = run([self.sim, "-q", "--tcp", "auto,mac=20", "--tcp", "auto,mac=21",
                              "--", windows_path(self.e2e), f"--gtest_filter={E2E_FILTER}"],
                             cwd=self.host, timeout=E2E_TIMEOUT_S)
        self.assertEqual(code, 0, out + err)
        self.assertIn("[  PASSED  ]", out)
        print("\n" + [line for line in out.splitlines() if line.startswith("[  PASSED  ]")][0], file=sys.stderr)
        self.assertNotIn("[  SKIPPED ]", out)
        for suite in ("/Network", "/Usb", "UsbLink."):
            self.assertIn(suite, out)

    def test_exec_passes_on_the_exit_status(self):
        # The CLI's links need no address that only the simulator knows: the
        # stand-in beside it, and a port that does not open.
        cli = windows_path(self.cli)
        cases = [(["--usb", "version", "1"], 0, "VELNOR-SIM 1.0\n"), (["--port", "999", "version", "1"], 1, "")]
        for args, status, output in cases:
            with self.subTest(args=args):
                code, out, err = run([self.sim, "-q", "--tcp", "auto", "--", cli, *args], cwd=self.host)
                self.assertEqual((code, out), (status, output), err)

    def test_stand_in_beside_the_program_plays_the_usb_reader(self):
        cases = [(["version", "1"], "VELNOR-SIM 1.0\n"), (["uids", "1"], "E004010000000001\nE004010000000002\n")]
        for args, output in cases:
            with self.subTest(args=args):
                code, out, err = run([self.cli, "--usb", *args], cwd=self.host)
                self.assertEqual((code, out), (0, output), err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
