"""The reader simulator as the Python tests use it: a simulator of their own
(Simulator: started, its control address and the variables it exports read
from its banner), or the control port of the one they run under (Control,
at VELNOR_SIM_CONTROL)."""
import os
import socket
import time

from programs import HANG_GUARD_S, Background


def read_lines(sock, count):
    """Reads `count` reply lines (without newlines) from a control socket."""
    data = b""
    while data.count(b"\n") < count:
        piece = sock.recv(65536)
        if not piece:
            break
        data += piece
    return data.decode("latin-1").replace("\r\n", "\n").split("\n")[:count]


class Control:
    """A connection to the simulator's control port: one command line out,
    one reply line back. Without an address, the one in VELNOR_SIM_CONTROL."""

    def __init__(self, address=None):
        if address is None:
            host, port = os.environ["VELNOR_SIM_CONTROL"].rsplit(":", 1)
            address = (host, int(port))
        self.sock = socket.create_connection(address, timeout=HANG_GUARD_S)
        self.replies = self.sock.makefile("rb")

    def command(self, line):
        """One control line; its reply line."""
        self.sock.sendall(line.encode() + b"\n")
        return self.replies.readline().decode("latin-1").rstrip("\r\n")

    def __call__(self, line):
        """The VALUE of an "ok VALUE" reply; any other reply fails the test."""
        reply = self.command(line).strip()
        if not reply.startswith("ok"):
            raise AssertionError(f"control '{line}': {reply}")
        return reply[3:]

    def requests(self, endpoint):
        """The requests the reader received since its reset, as hex texts."""
        return self(f"log {endpoint}").split()[1:]

    def close(self):
        self.replies.close()
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


class Simulator(Background):
    def __init__(self, command, cwd=None, env=None):
        super().__init__(command, cwd=cwd, env=env)
        deadline = time.monotonic() + HANG_GUARD_S
        while "velnor-sim: ready" not in self.banner():
            if self.process.poll() is not None or time.monotonic() > deadline:
                output = self.banner() + self.stderr()  # stop() closes the files
                self.stop()
                raise AssertionError(f"simulator did not start: {output}")
            time.sleep(0.05)
        control = [line.split()[-1] for line in self.banner().splitlines()
                   if line.startswith("velnor-sim: control ")][0]
        host, port = control.rsplit(":", 1)
        self.control = (host, int(port))
        # "export NAME=VALUE", or "set NAME=VALUE" from velnor-sim.exe.
        self.exports = dict(line.split(" ", 1)[1].split("=", 1) for line in self.banner().splitlines()
                            if line.startswith(("export ", "set ")))

    def banner(self):
        return self.stdout()

    def connect(self, small_buffers=False):
        """A raw socket to the control port."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if small_buffers:  # so that replies back up early
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
        sock.settimeout(HANG_GUARD_S)
        sock.connect(self.control)
        return sock

    def command(self, line):
        """One control line over a connection of its own; its reply line."""
        with Control(self.control) as control:
            return control.command(line)

    def memory_kib(self, field):
        """VmRSS or VmHWM (the peak) of the simulator process, in KiB. Under
        Wine the process started is the Windows program itself."""
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise AssertionError(f"no {field} for process {self.process.pid}")
