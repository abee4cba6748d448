"""What the tests of the velnor command-line tool share: running the
program (natively or under Wine), the simulator's control port, and the
facts of velnor.h they expect.

Environment: VELNOR_CLI (the program), VELNOR_HEADER (velnor.h), and from the
simulator VELNOR_SIM_CONTROL and VELNOR_SIM_TCP; VELNOR_CLI_WINE (the Wine
loader, when the program is velnor.exe) and then VELNOR_WINESERVER (the
server that loader starts, from tests/windows/with-wine-prefix.sh).
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

CLI = os.environ["VELNOR_CLI"]
WINE = os.environ.get("VELNOR_CLI_WINE")
WINESERVER = os.environ["VELNOR_WINESERVER"] if WINE else None
TCP = os.environ["VELNOR_SIM_TCP"].split(",")[0]
USAGE = 64
INTERRUPTED = 130
OUTPUT_FAILED = 74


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




class Running:
    """The program running in the background (monitor, Ctrl-C): its output
    in files, in a session of its own so that a signal reaches it and its
    workers as Ctrl-C on a terminal would."""

    def __init__(self, *args, env=None):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        cmd = ([WINE] if WINE else []) + [CLI] + [str(a) for a in args]
        self.process = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err,
                                        env=env, start_new_session=True)

    def read(self, f):
        f.seek(0)
        return f.read().decode("latin-1").replace("\r\n", "\n")

    def wait_for(self, words, stream="err", limit=60):
        """Waits until `words` show in its standard error (or output)."""
        deadline = time.monotonic() + limit
        while words not in self.read(self.err if stream == "err" else self.out):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"'{words}' never came: {self.read(self.out)}{self.read(self.err)}")
            time.sleep(0.05)

    def interrupt(self):
        os.killpg(self.process.pid, signal.SIGINT)

    def finish(self, limit=120):
        """Its exit status, standard output and error."""
        code = self.process.wait(timeout=limit)
        texts = self.read(self.out), self.read(self.err)
        self.out.close()
        self.err.close()
        return code, texts[0], texts[1]


def main():
    """unittest's main; under Wine, the server stops before the simulator."""
    outcome = unittest.main(verbosity=2, exit=False).result
    if WINE:
        # Wine lets go of the serial port before the simulator closes it.
        subprocess.run([WINESERVER, "-k"], check=False)
    sys.exit(0 if outcome.wasSuccessful() else 1)
