#!/usr/bin/env python3
"""Checks every example of tool output in the docs against what velnor and
velnor-sim print, so that the docs cannot drift from the tools.

    check_tool_examples.py --cli VELNOR --sim VELNOR_SIM [--wine LOADER] DOC...

An example is a fenced block right after a comment that says how to check
it; any other fenced block that shows tool output ("$ velnor", "velnor:",
"velnor-sim:" or "trace " lines, or a JSON object of the tool's) fails the
check as unchecked.

    <!-- example -->            "$ COMMAND" lines, each followed by what it
    <!-- example: CONTROL; ...      prints (standard output and error as they
         -->                        come); the control commands set the
                                    simulated readers up first
    <!-- example file NAME -->  the block is the file NAME that later
                                examples of the document use
    <!-- example banner -->     "$ velnor-sim ARGS", then the banner it prints
    <!-- example control: ARGS --> "COMMAND  REPLY" lines: the control port
                                of a simulator started with ARGS

The examples run against simulated readers the check starts itself, on
addresses free at the time: the docs' addresses stand for them (192.168.1.50
and .53 are readers with machine number 20, .51 an address where nothing
listens, .52 one that never answers connect), as do the docs' fixed loopback
addresses and /dev/ttyUSB0 (the serial reader of COM3). Times, clocks,
control ports and pseudo-terminals are compared as placeholders. With
--wine, the programs are Windows programs run by that loader (inside a Wine
prefix of the test's own).
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import checks  # noqa: E402
from simulator import Simulator  # noqa: E402

EXAMPLE = re.compile(r"<!-- example(?: (file|banner|control))?(?: ([^:\n]*?))?(?::([^\n]*?))? -->[ \t]*\n"
                     r"[ \t]*```[a-z]*\n([\s\S]*?)```")
FENCE = re.compile(r"```[a-z]*\n([\s\S]*?)```")
LOOKS_LIKE_OUTPUT = re.compile(r"^(\$ velnor|velnor: |velnor-sim: |trace \d|\{\"command\")", re.M)
DOC_READERS = {"192.168.1.50": "tcp0", "192.168.1.53": "tcp1", "192.168.1.51": "refusing",
               "192.168.1.52": "unanswered"}
DOC_DEVICE = "/dev/ttyUSB0"
PLACEHOLDERS = [
    (re.compile(r"\b\d\d:\d\d:\d\d\.\d{3}\b"), "HH:MM:SS.mmm"),
    (re.compile(r"\b\d+(\.\d+)? ms\b"), "N ms"),
    (re.compile(r"\b\d+\.\d\d s\b"), "N s"),
    (re.compile(r'"(reply_ms|connect_ms|seconds)":[\d.]+'), r'"\1":N'),
    (re.compile(r"/dev/pts/\d+"), "/dev/pts/N"),
    (re.compile(r"(control |VELNOR_SIM_CONTROL=)127\.0\.0\.1:\d+"), r"\g<1>127.0.0.1:PORT"),
    (re.compile(r"^library: \S*/(libvelnor\.so\.[\d.]+)$", re.M), r"library: .../\1"),
]


def normalized(text, addresses):
    for actual, doc in sorted(addresses.items(), key=lambda item: -len(item[0])):
        text = re.sub(rf"(?<![\d.]){re.escape(actual)}(?![\d])", doc, text)
    for pattern, replacement in PLACEHOLDERS:
        text = pattern.sub(replacement, text)
    return text.replace("\r\n", "\n")


def positional(text):
    """Every loopback address as ADDR1, ADDR2, ... in the order they first
    appear: for the simulator's own output, whose addresses are free ones."""
    seen = {}
    return re.sub(r"127\.\d+\.\d+\.\d+", lambda m: seen.setdefault(m.group(0), f"ADDR{len(seen) + 1}"), text)


def line_of(doc_text, position):
    return doc_text.count("\n", 0, position) + 1


class Checker:
    def __init__(self, args, folder):
        self.args = args
        self.folder = folder
        self.readers = None
        self.faults = []

    def stop(self):
        if self.readers is not None:
            self.readers.stop()

    def expect(self, condition, message):
        if not condition:
            self.faults.append(message)

    def program(self, name):
        path = self.args.cli if name.startswith("velnor") and not name.startswith("velnor-sim") else self.args.sim
        return ([self.args.wine] if self.args.wine else []) + [path]

    def start(self, sim_args):
        return Simulator(self.program("velnor-sim") + sim_args)

    def reader_simulator(self):
        """The readers the docs' addresses stand for, started once."""
        if self.readers is None:
            self.readers = self.start(["--serial", "com3", "--tcp", "auto,mac=20", "--tcp", "auto,mac=20",
                                       "--refusing", "auto", "--unanswered", "auto"])
            exports = self.readers.exports
            tcp = exports["VELNOR_SIM_TCP"].split(",")
            actual = {"tcp0": tcp[0], "tcp1": tcp[1], "refusing": exports["VELNOR_SIM_REFUSING"],
                      "unanswered": exports["VELNOR_SIM_UNANSWERED"]}
            self.to_actual = {doc: actual[name] for doc, name in DOC_READERS.items()}
            self.to_doc = {a: d for d, a in self.to_actual.items()}
            if "VELNOR_COM3" in exports:
                self.to_actual[DOC_DEVICE] = exports["VELNOR_COM3"]
                self.to_doc[exports["VELNOR_COM3"]] = DOC_DEVICE
        return self.readers

    def mapped(self, text):
        for doc, actual in self.to_actual.items():
            text = re.sub(rf"(?<![\d.]){re.escape(doc)}(?![\d])", actual, text)
        return text

    def run(self, command):
        words = shlex.split(command)
        environment = dict(os.environ)
        environment.update(self.readers.exports)
        with tempfile.TemporaryFile() as both:
            subprocess.run(self.program(words[0]) + [self.mapped(w) for w in words[1:]], stdin=subprocess.DEVNULL,
                           stdout=both, stderr=both, cwd=self.folder, env=environment, timeout=300)
            both.seek(0)
            return both.read().decode("latin-1")

    def check_commands(self, where, setup, block):
        sim = self.reader_simulator()
        for endpoint in ["com3"] + list(self.to_actual.values())[:2]:
            sim.command(f"reset {endpoint}")
        for line in filter(None, (part.strip() for part in (setup or "").split(";"))):
            reply = sim.command(self.mapped(line))
            self.expect(reply.startswith("ok"), f"{where}: setup '{line}': {reply}")
        steps = re.split(r"^\$ ", block, flags=re.M)[1:]
        self.expect(steps, f"{where}: no '$ ' command in the example")
        for step in steps:
            command, _, expected = step.partition("\n")
            actual = normalized(self.run(command), self.to_doc)
            expected = normalized(expected, {})
            self.expect(actual == expected,
                                 f"{where}: '$ {command}' prints\n{actual}--- where the doc shows\n{expected}---")

    def write_file(self, name, block):
        self.reader_simulator()
        with open(os.path.join(self.folder, name), "w") as f:
            f.write(self.mapped(block))

    def started(self, sim_args):
        """A simulator started with the doc's arguments, its fixed loopback
        addresses replaced by free ones; and the map from those back to the
        doc's."""
        words = shlex.split(sim_args)
        wanted = {"tcp": [], "refusing": [], "unanswered": []}
        for i in range(1, len(words)):
            kind = words[i - 1][2:]
            if kind in wanted:
                address, _, options = words[i].partition(",")
                wanted[kind].append(address.split(":")[0])
                words[i] = "auto" + ("," + options if options else "")
        sim = self.start(words)
        taken = {kind: re.findall(rf"^velnor-sim: {kind} (127\.[\d.]+):", sim.banner(), re.M) for kind in wanted}
        to_doc = {}
        for kind, docs in wanted.items():
            to_doc.update({actual: doc for actual, doc in zip(taken[kind], docs) if doc != "auto"})
        return sim, to_doc

    def check_banner(self, where, block):
        command, _, expected = block.partition("\n")
        self.expect(command.startswith("$ velnor-sim"), f"{where}: a banner starts with '$ velnor-sim'")
        sim, to_doc = self.started(command.split(" ", 2)[2] if command.count(" ") >= 2 else "")
        try:
            actual = positional(normalized(sim.banner(), to_doc))
        finally:
            sim.stop()
        expected = positional(normalized(expected, {}))
        self.expect(actual == expected, f"{where}: the banner is\n{actual}--- where the doc shows\n{expected}---")

    def check_control(self, where, sim_args, block):
        sim, to_doc = self.started(sim_args)
        to_actual = {doc: actual for actual, doc in to_doc.items()}
        try:
            for line in block.splitlines():
                command, reply = re.split(r"\s{2,}", line.strip(), maxsplit=1)
                for doc, actual in to_actual.items():
                    command = command.replace(doc, actual)
                actual_reply = positional(normalized(sim.command(command), to_doc))
                self.expect(actual_reply == positional(reply),
                                     f"{where}: '{line}': the reply is '{actual_reply}'")
        finally:
            sim.stop()

    def check(self, path):
        """The faults of the examples of one document."""
        self.faults = []
        with open(path) as f:
            text = f.read()
        checked = set()
        for match in EXAMPLE.finditer(text):
            kind, name, argument, block = match.groups()
            block = textwrap.dedent(block)  # a block inside a list item is indented
            where = f"{os.path.basename(path)}:{line_of(text, match.start(4))}"
            checked.add(match.start(4))
            if kind == "file":
                self.write_file(name.strip(), block)
            elif kind == "banner":
                self.check_banner(where, block)
            elif kind == "control":
                self.check_control(where, argument.strip(), block)
            else:
                self.check_commands(where, argument, block)
        for match in FENCE.finditer(text):
            if match.start(1) not in checked and LOOKS_LIKE_OUTPUT.search(textwrap.dedent(match.group(1))):
                self.expect(False, f"{os.path.basename(path)}:{line_of(text, match.start(1))}: tool output "
                                   "that no example comment checks")
        print(f"{path}: {len(checked)} examples")
        return self.faults


def main():
    args = checks.arguments(__doc__, ("--cli", {"required": True}), ("--sim", {"required": True}), ("--wine",),
                            ("docs", {"nargs": "+"}))
    with checks.scratch("velnor-doc-examples-") as folder:
        checker = Checker(args, folder)
        try:
            return checks.run([(path, lambda path=path: checker.check(path)) for path in args.docs])
        finally:
            checker.stop()


if __name__ == "__main__":
    sys.exit(main())
