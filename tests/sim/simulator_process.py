"""A simulator process for the Python tests: started with its banner and
error output in files (under Wine, pipes would be held open by the Wine
server), its control address and the variables it exports read from the
banner. Also how the tests run a program to its end the same way, and name
a file to a Windows program."""
import os
import socket
import subprocess
import tempfile
import time

HANG_GUARD_S = 120  # only catches a hang


def windows_path(path):
    """The path as a Windows program sees it (Wine maps Z: to /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_program(command, cwd=None, env=None, timeout=HANG_GUARD_S):
    """Runs a command to its end; its exit status, standard output and error.
    Output goes through files: the Wine server, which the first Windows
    program starts, would hold pipes open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=cwd, env=env,
                              timeout=timeout).returncode
        texts = []
        for f in (out, err):
            f.seek(0)
            texts.append(f.read().decode("latin-1").replace("\r\n", "\n"))
    return code, texts[0], texts[1]


def read_lines(sock, count):
    """Reads `count` reply lines (without newlines) from a control socket."""
    data = b""
    while data.count(b"\n") < count:
        piece = sock.recv(65536)
        if not piece:
            break
        data += piece
    return data.decode("latin-1").replace("\r\n", "\n").split("\n")[:count]


class Simulator:
    def __init__(self, command, cwd=None, env=None):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err,
                                        cwd=cwd, env=env)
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
        self.out.seek(0)
        return self.out.read().decode("latin-1").replace("\r\n", "\n")

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode("latin-1").replace("\r\n", "\n")

    def connect(self, small_buffers=False):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if small_buffers:  # so that replies back up early
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
        sock.settimeout(HANG_GUARD_S)
        sock.connect(self.control)
        return sock

    def command(self, line):
        """One control line; its reply line."""
        with self.connect() as sock:
            sock.sendall(line.encode() + b"\n")
            return read_lines(sock, 1)[0]

    def memory_kib(self, field):
        """VmRSS or VmHWM (the peak) of the simulator process, in KiB. Under
        Wine the process started is the Windows program itself."""
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise AssertionError(f"no {field} for process {self.process.pid}")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()
        self.err.close()
