"""Tests of the Python binding against the simulator.

Runs inside `velnor-sim --serial com3 --tcp ADDR,mac=20 -- python3 -m
unittest ...`: the serial reader is machine number 1 on COM3 (VELNOR_COM3),
the network reader machine number 20 on ADDR (VELNOR_BINDINGS_TCP). The
library comes from VELNOR_LIBRARY; the USB case needs the stand-in on the
loader path.
"""
import os
import re
import socket
import unittest
from pathlib import Path

import velnor
from velnor import Result, VelnorError

TCP = os.environ["VELNOR_BINDINGS_TCP"]
HEADER = Path(__file__).resolve().parents[3] / "include" / "velnor.h"
LIB = velnor.Library()


class Sim:
    """Client of the simulator's control port."""

    def __init__(self):
        host, port = os.environ["VELNOR_SIM_CONTROL"].rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=10)
        self.reader = self.sock.makefile("r", encoding="latin-1")

    def __call__(self, line):
        self.sock.sendall((line + "\n").encode("latin-1"))
        reply = self.reader.readline().strip()
        if not reply.startswith("ok"):
            raise AssertionError(f"control '{line}': {reply}")
        return reply[3:]


SIM = Sim()
# Link name -> (simulator endpoint, machine number).
LINKS = {"serial": ("com3", 1), "network": (TCP, 20)}


class BindingTest(unittest.TestCase):
    def setUp(self):
        LIB.open_serial(3)
        LIB.clear_routes()
        LIB.add_route(20, TCP)
        for endpoint, _ in LINKS.values():
            SIM(f"reset {endpoint}")

    def tearDown(self):
        LIB.close()

    def assertFails(self, code, call, *args, meaning=None):
        with self.assertRaises(VelnorError) as caught:
            call(*args)
        self.assertIs(caught.exception.code, code)
        self.assertEqual(caught.exception.meaning, meaning or code.meaning)
        return caught.exception

    def test_result_codes_match_the_header(self):
        defined = {name: int(value) for name, value in
                   re.findall(r"#define VELNOR_(OK|ERR_\w+)\s+(\d+)", HEADER.read_text())}
        defined = {name.replace("ERR_", ""): value for name, value in defined.items()}
        self.assertEqual({r.name: r.value for r in Result}, defined)
        error = VelnorError(2, function="ReadBlock")
        self.assertEqual((error.code, error.meaning), (Result.NO_REPLY, "no reply from the reader"))
        self.assertEqual(str(error), "ReadBlock: result 2: no reply from the reader")
        self.assertEqual(VelnorError(42).code, 42)

    def test_reader_control(self):
        for name, (endpoint, mac) in LINKS.items():
            with self.subTest(link=name):
                reader = LIB.reader(mac)
                # The library keeps one control byte: the switches add up.
                reader.set_led(False)
                reader.set_bell(False)
                reader.set_auto_bell(True)
                self.assertIn("ctrl=10 ", SIM(f"get {endpoint} state"))
                reader.set_auto_read(True)
                reader.set_led(True)  # clears the automatic bell
                self.assertIn("ctrl=22 ", SIM(f"get {endpoint} state"))
                reader.set_auto_read(False)
                reader.set_led(False)
                reader.set_reg(0x21, 8)
                self.assertEqual(SIM(f"get {endpoint} reg 0x21"), "08")
                SIM(f"set {endpoint} version Reader \xe9 {name}")
                self.assertEqual(reader.version(), f"Reader \xe9 {name}")
                SIM(f"log {endpoint} clear")
                reader.reset_network()
                self.assertEqual(SIM(f"log {endpoint}").split()[1:], [f"10{mac:02X}54"])

    def test_machine_numbers(self):
        reader = LIB.reader(1)
        reader.set_mac(7)
        self.assertEqual(reader.mac, 7)
        self.assertEqual(LIB.get_mac(), 7)
        self.assertEqual(reader.version(), "VELNOR-SIM 1.0")
        # Over the network, machine number 255 needs a route of its own.
        LIB.add_route(255, TCP)
        self.assertEqual(LIB.get_mac(), 20)

    def test_tag_memory(self):
        data = bytes(range(0x30, 0x30 + 4 * 20))
        for name, (endpoint, mac) in LINKS.items():
            with self.subTest(link=name):
                reader = LIB.reader(mac)
                SIM(f"tags {endpoint} add 0123456789ABCDEF")
                self.assertEqual(reader.uids(), [bytes.fromhex(u) for u in
                                                 ("E004010000000001", "E004010000000002", "0123456789ABCDEF")])
                reader.write_block(10, b"VELN")
                self.assertEqual(SIM(f"get {endpoint} block 0 10"), "56454C4E unlocked")
                self.assertEqual(reader.read_block(10), b"VELN")
                reader.lock_block(10)
                self.assertEqual(reader.read_block(10, with_status=True), (1, b"VELN"))
                self.assertFails(Result.READER, reader.write_block, 10, b"XXXX",
                                 meaning="not written: the block is locked or no tag is present")
                reader.write_blocks(200, data)
                self.assertEqual(SIM(f"get {endpoint} block 0 219"), data[-4:].hex().upper() + " unlocked")
                self.assertEqual(reader.read_blocks(200, 20), data)
                self.assertEqual(reader.read_blocks(0, 0), b"")
                SIM(f"block {endpoint} 0 243 454E4421")
                memory = reader.dump()
                self.assertEqual(len(memory), 4 * 244)
                self.assertEqual((memory[40:44], memory[800:880], memory[-4:]), (b"VELN", data, b"END!"))

    def test_failures_raise_the_code(self):
        serial = LIB.reader(1)
        cases = [
            # (control command, call, arguments, code, meaning when narrower)
            (None, LIB.reader(9).version, (), Result.NO_REPLY, None),
            ("fault com3 malformed", serial.version, (), Result.BAD_REPLY, None),
            ("tags com3 clear", serial.uids, (), Result.READER, "no whole tag identifier: no tag in the field"),
            ("tags com3 clear", serial.lock_block, (3,), Result.READER, "not locked: no tag is present"),
            (None, serial.read_block, (244,), Result.ARGUMENT, None),
            (None, serial.read_blocks, (241, 3), Result.ARGUMENT, None),
            (None, LIB.reader(256).read_block, (0,), Result.MACHINE, None),
            (None, LIB.add_route, (0, "127.0.0.1"), Result.ARGUMENT, "machine number 0 cannot be routed"),
            (None, LIB.add_route, (5, "not an address"), Result.BAD_REPLY, "the address text is empty or invalid"),
            (None, LIB.open_serial, (99,), Result.ARGUMENT, "the serial port could not be opened"),
        ]
        for control, call, args, code, meaning in cases:
            with self.subTest(call=call.__name__, args=args, code=code):
                self.setUp()
                if control:
                    SIM(control)
                self.assertFails(code, call, *args, meaning=meaning)

    def test_arguments_checked_in_python(self):
        reader = LIB.reader(1)
        cases = [
            (reader.write_block, (0, b"abc")),
            (reader.write_blocks, (0, b"abcdef")),
            (reader.write_blocks, (0, b"")),
            (reader.set_reg, (256, 0)),
            (reader.read_block, (2**31,)),
            (LIB.open_serial, (1000,)),
        ]
        SIM("log com3 clear")
        for call, args in cases:
            with self.subTest(call=call.__name__, args=args):
                self.assertRaises(ValueError, call, *args)
        self.assertEqual(SIM("log com3"), "0")

    def test_not_ready_after_close(self):
        LIB.close()
        self.assertFails(Result.NOT_READY, LIB.reader(20).version)
        self.assertFails(Result.NOT_READY, LIB.reader(1).version)

    def test_loading(self):
        path = os.environ["VELNOR_LIBRARY"]
        self.assertEqual(velnor.load_library(path).InitIPList(), 0)
        with self.assertRaises(OSError):
            velnor.load_library(path + ".missing")

    def test_usb_link(self):
        LIB.open_usb()
        self.assertEqual(LIB.reader(1).version(), "VELNOR-SIM 1.0")
        self.assertEqual(LIB.get_mac(), 1)


if __name__ == "__main__":
    unittest.main()
