#!/usr/bin/env python3
"""The simulator's control port under bad input, end to end: over-long lines,
megabytes of piped commands, a client that ends its input before reading, a
client that never reads.

    sim_control_port_test.py SIMULATOR [WORDS...]

Each test starts its own simulator: the command given (the program, or the
Wine loader and the program) with one network reader, machine number 20,
on port 5010 of a free address that the simulator picks and reports. The
same tests run natively against velnor-sim and under Wine against
velnor-sim.exe.
"""
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import HANG_GUARD_S  # noqa: E402
from simulator import Simulator, read_lines  # noqa: E402

SIM = sys.argv[1:]
READER_PORT = 5010
MAC = 20
MAX_LINE = 64 * 1024             # the longest control line (tools/sim/README.md)
MAX_UNREAD = 4 * 1024 * 1024     # replies a client may leave unread (same)
READER_ANSWER_BOUND_S = 5.0      # generous; a control client once stalled readers for 13 s
VERSION_REQUEST = bytes([0x10, MAC, ord("V")])
VERSION_REPLY = bytes([0x10, MAC, 14]) + b"VELNOR-SIM 1.0"


def reader_exchange(address):
    """One version exchange with the network reader; its reply bytes."""
    with socket.create_connection((address, READER_PORT), timeout=HANG_GUARD_S) as sock:
        sock.sendall(VERSION_REQUEST)
        reply = b""
        while len(reply) < len(VERSION_REPLY):
            piece = sock.recv(4096)
            if not piece:
                break
            reply += piece
        return reply


class ControlPortTest(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator(SIM + ["--tcp", f"auto,mac={MAC}"])
        self.addCleanup(self.sim.stop)
        self.reader = self.sim.exports["VELNOR_SIM_TCP"]

    def test_over_long_line_gets_one_refusal_and_the_next_line_its_reply(self):
        cases = [
            ("at the limit", b"x" * MAX_LINE, "err missing endpoint (see help)"),
            ("one byte over", b"x" * (MAX_LINE + 1), "err line too long"),
            ("megabytes over, with spaces", b"set 127.0.0.1 version " + b"y " * (MAX_UNREAD // 2),
             "err line too long"),
        ]
        for name, line, first_reply in cases:
            with self.subTest(name), self.sim.connect() as sock:
                sock.sendall(line + b"\nlist\nping\n")
                self.assertEqual(read_lines(sock, 3), [first_reply, f"ok {self.reader}:{READER_PORT}", "ok"])

    def test_piped_commands_run_while_the_reader_keeps_answering(self):
        lines = 4 * 1024 * 1024 // len(b"ping\n")
        data = b"ping\n" * lines
        # All at once, however fast it arrives: their 2.4 MiB of replies stay
        # below the bound on unread replies, however slowly the client reads.
        self.assertLess(3 * lines, MAX_UNREAD)
        sock = self.sim.connect()
        self.addCleanup(sock.close)
        done = threading.Event()
        replies = bytearray()
        probes = []  # (seconds, reply) of reader exchanges during the run

        def probe():
            while not done.is_set():
                start = time.monotonic()
                reply = reader_exchange(self.reader)
                probes.append((time.monotonic() - start, reply))
                time.sleep(0.05)

        writer = threading.Thread(target=sock.sendall, args=(data,))
        prober = threading.Thread(target=probe)
        start = time.monotonic()
        writer.start()
        prober.start()
        try:
            while len(replies) < 3 * lines and time.monotonic() - start < HANG_GUARD_S:
                piece = sock.recv(1 << 20)
                if not piece:
                    break
                replies += piece
        finally:
            elapsed = time.monotonic() - start
            done.set()
            writer.join(HANG_GUARD_S)
            prober.join(HANG_GUARD_S)
        self.assertEqual(len(replies), 3 * lines)
        self.assertTrue(replies == b"ok\n" * lines, "a reply other than 'ok'")
        self.assertGreater(len(probes), 0)
        for seconds, reply in probes:
            self.assertEqual(reply, VERSION_REPLY)
        slowest = max(seconds for seconds, _ in probes)
        print(f"\n{lines} lines in {elapsed:.2f} s ({lines / elapsed:,.0f} lines/s); "
              f"{len(probes)} reader exchanges meanwhile, slowest {slowest * 1000:.0f} ms", file=sys.stderr)
        self.assertLess(slowest, READER_ANSWER_BOUND_S)

    def test_every_reply_arrives_after_the_client_ends_its_input(self):
        # All the commands first, then the end of input, then the reading: the
        # replies that the socket buffers cannot hold (about 3 MiB here, with a
        # small receive buffer) still wait in the simulator when the input
        # ends, and must all be sent before it closes. Just below the bound on
        # unread replies, so the client is never dropped, whatever the buffers.
        lines = (MAX_UNREAD - 1) // len(b"ok\n")
        sock = self.sim.connect(small_buffers=True)
        self.addCleanup(sock.close)
        sock.sendall(b"ping\n" * lines)
        sock.shutdown(socket.SHUT_WR)
        replies = bytearray()
        while True:
            piece = sock.recv(1 << 20)
            if not piece:
                break
            replies += piece
        print(f"\n{len(replies) // 3} replies of {lines} after the end of input", file=sys.stderr)
        self.assertEqual(len(replies), 3 * lines)
        self.assertTrue(replies == b"ok\n" * lines, "a reply other than 'ok'")

    def test_client_that_never_reads_is_dropped_past_the_bound(self):
        # What the bound lets the replies take, twice over while their buffer
        # grows, and room for sanitizer runtimes that hold on to freed memory
        # (AddressSanitizer peaks near 25 MiB here, a plain build near 6 MiB).
        growth_bound_kib = 12 * MAX_UNREAD // 1024
        before = self.sim.memory_kib("VmRSS")
        sock = self.sim.connect(small_buffers=True)
        self.addCleanup(sock.close)
        help_reply = len(self.sim.command("help")) + 1
        chunk = b"help\n" * 2000
        sent = 0
        dropped = False
        # Commands queue up in the kernel's buffers before the simulator sees
        # them, so the client learns of the drop some megabytes later. A
        # simulator without the bound grows by 80 bytes of replies per byte
        # sent; stop it before it takes the machine's memory.
        while sent < 64 * 1024 * 1024 and self.sim.memory_kib("VmRSS") - before < 4 * growth_bound_kib:
            try:
                sock.sendall(chunk)
            except (ConnectionResetError, BrokenPipeError):
                dropped = True
                break
            sent += len(chunk)
        self.assertTrue(dropped, f"still connected after {sent} bytes of commands")
        # The simulator says how much was unread when it dropped the client.
        deadline = time.monotonic() + HANG_GUARD_S
        while "control client dropped" not in self.sim.stderr() and time.monotonic() < deadline:
            time.sleep(0.05)
        words = self.sim.stderr().split("leaves ")[-1].split()
        self.assertTrue(words and words[0].isdigit(), self.sim.stderr())
        unread = int(words[0])
        self.assertGreater(unread, MAX_UNREAD)
        self.assertLessEqual(unread, MAX_UNREAD + help_reply)
        peak_growth_kib = self.sim.memory_kib("VmHWM") - before
        print(f"\ndropped after {sent} bytes of commands, {unread} bytes unread; "
              f"peak memory {peak_growth_kib} KiB above the start", file=sys.stderr)
        self.assertLess(peak_growth_kib, growth_bound_kib)
        # Everyone else is still served.
        self.assertEqual(self.sim.command("ping"), "ok")
        self.assertEqual(reader_exchange(self.reader), VERSION_REPLY)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
