"""What the tests of the velnor command-line tool share: running the
program (natively or under Wine), the simulator's control port (Control,
from tests/support/simulator.py), and the facts of velnor.h they expect.

Environment: VELNOR_CLI (the program), VELNOR_HEADER (velnor.h), and from the
simulator VELNOR_SIM_CONTROL and VELNOR_SIM_TCP; VELNOR_CLI_WINE (the Wine
loader, when the program is velnor.exe) and then VELNOR_WINESERVER (the
server that loader starts, from tests/windows/with-wine-prefix.sh).
"""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import Background, run_program  # noqa: E402
from simulator import Control  # noqa: E402,F401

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
    program; prefix: a command to run it through; stderr: another file for
    its standard error.
    """
    cmd = list(prefix) + ([WINE] if WINE else []) + [cli or CLI] + [str(a) for a in args]
    environment = dict(os.environ)
    for name, value in (env or {}).items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    return run_program(cmd, env=environment, stderr=stderr)


class Running(Background):
    """The program running in the background (monitor, Ctrl-C), in a session
    of its own so that a signal reaches it and its workers as Ctrl-C on a
    terminal would."""

    def __init__(self, *args, env=None):
        super().__init__(([WINE] if WINE else []) + [CLI] + [str(a) for a in args], env=env, new_session=True)

    def wait_for(self, words, stream="err", limit=60):
        """Waits until `words` show in its standard error (or output)."""
        deadline = time.monotonic() + limit
        while words not in (self.stderr() if stream == "err" else self.stdout()):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"'{words}' never came: {self.stdout()}{self.stderr()}")
            time.sleep(0.05)

    def interrupt(self):
        os.killpg(self.process.pid, signal.SIGINT)


def main():
    """unittest's main; under Wine, the server stops before the simulator."""
    outcome = unittest.main(verbosity=2, exit=False).result
    if WINE:
        # Wine lets go of the serial port before the simulator closes it.
        subprocess.run([WINESERVER, "-k"], check=False)
    sys.exit(0 if outcome.wasSuccessful() else 1)
