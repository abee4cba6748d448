#!/usr/bin/env python3
"""velnor-sim.exe serving a serial reader on a Windows COM port, under Wine.

socat joins two pseudo-terminals like a null-modem cable, and the Wine
prefix's COM5 and COM6 are links to its two ends (Wine may re-link COM1 to
COM4 to the machine's own serial devices when it starts). The simulator
answers on COM6; the end-to-end tests' serial subset, a Windows program on
VELNOR.dll, drives the reader through COM5: every reader and tag command,
faults, the poll rule, opening and closing the port.

    serial_wine_test.py SOCAT SIMULATOR E2E_PROGRAM

SIMULATOR is velnor-sim.exe, E2E_PROGRAM velnor_e2e_tests.exe with
VELNOR.dll beside it. Runs in a Wine prefix of its own
(tests/windows/with-wine-prefix.sh), which gives VELNOR_WINE64 (the Wine
loader) and VELNOR_WINESERVER (its server).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import HANG_GUARD_S, run_program, windows_path  # noqa: E402
from simulator import Simulator  # noqa: E402

SOCAT, SIM, E2E = sys.argv[1:4]
del sys.argv[1:4]
WINE = os.environ["VELNOR_WINE64"]
HOST_PORT, READER_PORT = 5, 6
READER = f"COM{READER_PORT}"
E2E_FILTER = "*/Serial:SerialLink.*"
E2E_TIMEOUT_S = 600


class ComPortPairTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="velnor-com-pair.")
        ends = [os.path.join(cls.scratch, f"com{n}") for n in (HOST_PORT, READER_PORT)]
        cls.socat = subprocess.Popen([SOCAT, *(f"pty,rawer,link={end}" for end in ends)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + HANG_GUARD_S
        while not all(os.path.exists(end) for end in ends):
            if cls.socat.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"socat made no pty pair (exit status {cls.socat.poll()})")
            time.sleep(0.05)
        dosdevices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
        for end in ends:
            os.symlink(end, os.path.join(dosdevices, os.path.basename(end)))
        # Not a serial device, for the refusal below.
        os.symlink(os.devnull, os.path.join(dosdevices, "com8"))

    @classmethod
    def tearDownClass(cls):
        # The server ends first: the ptys' hang-up would make it dump its state.
        subprocess.run([os.environ["VELNOR_WINESERVER"], "-k"], check=False)
        subprocess.run([os.environ["VELNOR_WINESERVER"], "-w"], check=False)
        cls.socat.terminate()
        cls.socat.wait(timeout=HANG_GUARD_S)
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_end_to_end_tests_drive_the_reader_through_the_pair(self):
        env = dict(os.environ, VELNOR_TEST_COM=str(HOST_PORT), VELNOR_TEST_SERIAL_READER=READER)
        code, out, err = run_program([WINE, SIM, "-q", "--serial", f"{READER},mac=1", "--", windows_path(E2E),
                                      f"--gtest_filter={E2E_FILTER}"],
                                     cwd=os.path.dirname(E2E), env=env, timeout=E2E_TIMEOUT_S)
        self.assertEqual(code, 0, out + err)
        self.assertIn("[  PASSED  ]", out)
        print("\n" + [line for line in out.splitlines() if line.startswith("[  PASSED  ]")][0], file=sys.stderr)
        for suite in ("ReaderCommands.", "TagMemory.", "SerialLink."):
            self.assertIn(suite, out)

    def test_banner_and_output_report_only_what_this_end_sees(self):
        sim = Simulator([WINE, SIM, "--serial", f"{READER},mac=7"])
        self.addCleanup(sim.stop)
        # The host's device is the other end, which the simulator cannot name.
        self.assertIn(f"velnor-sim: serial {READER} mac=7\n", sim.banner())
        settings = [line for line in sim.banner().splitlines() if line.startswith("set ")]
        self.assertEqual(settings, ["set VELNOR_SIM_CONTROL=%s:%d" % sim.control])
        # Nor can it see what waits there: no "still=" figure.
        self.assertEqual(sim.command(f"output {READER}"), "ok idle")
        self.assertEqual(sim.command(f"output {READER.lower()} clear"), "ok")

    def test_a_device_that_is_no_serial_port_is_refused(self):
        # A missing port: windows_kit_test.py.
        code, out, err = run_program([WINE, SIM, "--serial", "COM8"])
        self.assertEqual((code, out), (1, ""), err)
        self.assertIn("COM8 is not a serial port", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
