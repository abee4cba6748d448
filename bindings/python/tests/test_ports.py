"""What the Python binding says when a serial port does not open.

Needs no reader: the library's OpenComm fails for real, on devices made here
(a pseudo-terminal, a plain file, a path that does not exist), and the
binding names the device and the system's reason. The permission case needs
a user the system refuses: run as root, it is skipped here and covered by
the same module run as user nobody (run_installed.py --unprivileged).
"""
import errno
import fcntl
import os
import tempfile
import termios
import unittest
from pathlib import Path

import velnor
from velnor import Result, VelnorError

LIB = velnor.Library()
PORT = 7
VARIABLE = f"VELNOR_COM{PORT}"


class PortMessageTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.addCleanup(self.temp.cleanup)
        self.addCleanup(LIB.close)
        self.addCleanup(os.environ.pop, VARIABLE, None)
        master, slave = os.openpty()
        self.pty = os.ttyname(slave)
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)

    def open_fails(self, device, port=PORT):
        """Opens COM<port> on `device` (None: the variable unset); returns the
        error's detail after checking the rest of the error."""
        if device is None:
            os.environ.pop(f"VELNOR_COM{port}", None)
        else:
            os.environ[f"VELNOR_COM{port}"] = str(device)
        with self.assertRaises(VelnorError) as caught:
            LIB.open_serial(port)
        error = caught.exception
        self.assertEqual((error.code, error.function, error.meaning),
                         (Result.ARGUMENT, "OpenComm", Result.ARGUMENT.meaning))
        self.assertEqual(str(error), f"OpenComm: result 1: {error.meaning}; {error.detail}")
        return error.detail

    def hold(self, path):
        """Holds the port the way the library does: exclusive open and lock."""
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, fd)
        fcntl.ioctl(fd, termios.TIOCEXCL)
        self.addCleanup(fcntl.ioctl, fd, termios.TIOCNXCL)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)

    def test_free_port_opens(self):
        os.environ[VARIABLE] = self.pty
        LIB.open_serial(PORT)
        self.assertEqual(velnor.serial_device(PORT), self.pty)

    def test_failures_name_the_device_and_the_reason(self):
        plain = Path(self.temp.name) / "plain-file"
        plain.write_bytes(b"")
        missing = Path(self.temp.name) / "no-such-tty"
        cases = [
            # (what, device, words the detail holds)
            ("missing", missing, [f"COM{PORT} is {missing}: no such device", f"check {VARIABLE}"]),
            ("not a tty", plain, [f"COM{PORT} is {plain}: not a serial port"]),
            ("busy", self.pty, [f"COM{PORT} is {self.pty}: busy: another program has the port open"]),
        ]
        for what, device, words in cases:
            with self.subTest(what):
                if what == "busy":
                    self.hold(self.pty)
                detail = self.open_fails(device)
                for w in words:
                    self.assertIn(w, detail)

    def test_default_device(self):
        # Without the variable, COMn is /dev/ttyS<n-1>: COM999 names one that
        # no machine has.
        self.assertFalse(os.path.exists("/dev/ttyS998"))
        detail = self.open_fails(None, port=999)
        self.assertIn("COM999 is /dev/ttyS998: no such device", detail)
        self.assertIn("set VELNOR_COM999 to the serial device", detail)

    def test_permission_denied_mentions_dialout(self):
        if os.geteuid() == 0:
            self.skipTest("root opens any device; the run as user nobody covers this case")
        # A device this user may not open: the pty, made unreadable.
        os.chmod(self.pty, 0)
        with self.assertRaises(PermissionError):
            os.close(os.open(self.pty, os.O_RDWR | os.O_NOCTTY))
        detail = self.open_fails(self.pty)
        self.assertIn(f"COM{PORT} is {self.pty}: permission denied", detail)
        self.assertIn("mode 0000", detail)
        self.assertIn("add the user to it (sudo usermod -aG dialout $USER)", detail)


if __name__ == "__main__":
    unittest.main()
