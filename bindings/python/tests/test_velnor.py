"""Tests of the Python binding against the simulator.

Runs from the installed package (run_installed.py) inside `velnor-sim
--serial com3 --tcp ADDR,mac=20 -- ...`: the serial reader is machine number
1 on COM3 (VELNOR_COM3), the network reader machine number 20 on ADDR
(VELNOR_SIM_TCP). The library comes from VELNOR_LIBRARY; the USB case
needs the stand-in on the loader path.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import tracemalloc
import unittest
from pathlib import Path

import velnor
from velnor import Result, VelnorError

TCP = os.environ["VELNOR_SIM_TCP"]
HEADER = Path(os.environ["VELNOR_HEADER"]).read_text()
LIB = velnor.Library()


def header_texts():
    """VelnorResultText of velnor.h: {code: text}, the default under None."""
    body = re.search(r"VelnorResultText\(int code\)\s*\{(.*?)\n\}", HEADER, re.S).group(1)
    values = {name: int(value) for name, value in re.findall(r"#define (VELNOR_\w+)\s+(\d+)\b", HEADER)}
    texts = {}
    for label, literals in re.findall(r"(case \w+|default):\s*return\s+((?:\"(?:[^\"\\]|\\.)*\"\s*)+);", body):
        text = "".join(re.findall(r"\"((?:[^\"\\]|\\.)*)\"", literals))
        texts[values[label[5:]] if label != "default" else None] = text
    return texts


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

    def assertFails(self, code, call, *args, meaning=None, detail=()):
        with self.assertRaises(VelnorError) as caught:
            call(*args)
        self.assertIs(caught.exception.code, code)
        self.assertEqual(caught.exception.meaning, meaning or code.meaning)
        for words in detail:
            self.assertIn(words, caught.exception.detail or "")
        return caught.exception

    def test_installed_package(self):
        # The tests run against the package pip installed, not the sources.
        self.assertTrue(Path(velnor.__file__).is_relative_to(os.environ["VELNOR_INSTALLED"]), velnor.__file__)
        self.assertIn("site-packages", Path(velnor.__file__).parts)

    def test_result_codes_match_the_header(self):
        defined = {name: int(value) for name, value in
                   re.findall(r"#define VELNOR_(OK|ERR_\w+)\s+(\d+)", HEADER)}
        defined = {name.replace("ERR_", ""): value for name, value in defined.items()}
        self.assertEqual({r.name: r.value for r in Result}, defined)
        texts = header_texts()
        self.assertEqual(set(texts), set(Result) | {None})
        for result in Result:
            with self.subTest(result=result):
                self.assertEqual(result.meaning, texts[result])
                self.assertEqual(VelnorError(int(result)).meaning, texts[result])
        self.assertIn("network", Result.BAD_REPLY.meaning)
        self.assertEqual((VelnorError(42).code, VelnorError(42).meaning), (42, texts[None]))
        error = VelnorError(2, function="ReadBlock")
        self.assertEqual(str(error), "ReadBlock: result 2: " + texts[Result.NO_REPLY])
        error = VelnorError(1, function="OpenComm", detail="COM3 is /dev/ttyS2: no such device")
        self.assertEqual(str(error), f"OpenComm: result 1: {texts[Result.ARGUMENT]}; COM3 is /dev/ttyS2: no such device")

    def test_version_matches_the_header(self):
        version = re.search(r'#define VELNOR_VERSION_STRING "([^"]+)"', HEADER).group(1)
        self.assertEqual(velnor.__version__, version)
        from importlib.metadata import version as installed_version
        self.assertEqual(installed_version("velnor"), version)
        # The loaded library's file version comes from a Windows version
        # resource; libvelnor.so has none.
        self.assertIsNone(LIB.file_version())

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
                # The status byte as the reader sent it: the simulator's 1 for a locked block.
                self.assertEqual(reader.read_block(10, with_status=True), (1, b"VELN"))
                self.assertFails(Result.READER, reader.write_block, 10, b"XXXX")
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
            # (control command, call, arguments, code, meaning of AddIPList's own, words of the detail)
            # Over a link or a route, the detail ends with the tool's command
            # that tells why.
            (None, LIB.reader(9).version, (), Result.NO_REPLY, None,
             ("machine number 9 went over COM3; to find out why, run: velnor --port 3 version 9",)),
            ("fault com3 malformed", serial.version, (), Result.BAD_REPLY, None,
             ("machine number 1 went over COM3; to find out why, run: velnor --port 3 version 1",)),
            (f"fault {TCP} refuse", LIB.reader(20).version, (), Result.BAD_REPLY, None,  # a network failure
             (f"machine number 20 is routed to {TCP} (TCP port 5010); to find out why, run: "
              f"velnor --route 20={TCP} version 20",)),
            # A silent reader on the network: no answer within the second.
            (f"fault {TCP} silence count=1", LIB.reader(20).read_block, (0,), Result.BAD_REPLY, None,
             (f"machine number 20 is routed to {TCP}", f"run: velnor --route 20={TCP} version 20")),
            ("tags com3 clear", serial.uids, (), Result.READER, None, ()),
            ("tags com3 clear", serial.lock_block, (3,), Result.READER, None, ()),
            (None, serial.read_block, (244,), Result.ARGUMENT, None, ("block 244 is out of range (0..243)",)),
            (None, serial.read_block, (-1,), Result.ARGUMENT, None, ("block -1 is out of range (0..243)",)),
            (None, LIB.reader(256).read_block, (0,), Result.MACHINE, None,
             ("machine number 256 is out of range (0..255)",)),
            (None, LIB.reader(-1).read_block, (0,), Result.MACHINE, None,
             ("machine number -1 is out of range (0..255)",)),
            (None, LIB.reader(300).set_led, (True,), Result.ARGUMENT, None,
             ("machine number 300 is out of range (0..255)",)),
            (None, serial.set_reg, (1, 9), Result.ARGUMENT, None, ("register value 9 is out of range (0..8)",)),
            (None, LIB.add_route, (0, "127.0.0.1"), Result.ARGUMENT, "machine number 0 is refused (256 routes machine number 0)", ()),
            (None, LIB.add_route, (5, "not an address"), Result.BAD_REPLY, "the address text is empty or invalid", ()),
            (None, LIB.open_serial, (99,), Result.ARGUMENT, None,
             ("COM99 is /nonexistent/velnor-com99", "no such device", "check VELNOR_COM99")),
        ]
        for control, call, args, code, meaning, detail in cases:
            with self.subTest(call=call.__name__, args=args, code=code):
                self.setUp()
                if control:
                    SIM(control)
                error = self.assertFails(code, call, *args, meaning=meaning, detail=detail)
                if detail:
                    self.assertTrue(str(error).endswith("; " + error.detail), str(error))
                if detail and code in (Result.NO_REPLY, Result.BAD_REPLY):
                    self.assertRegex(error.detail, r"; to find out why, run: velnor (--port \d+|--usb|--route \d+=\S+) "
                                                   r"(version \d+|get-mac)$")

    def test_more_than_eight_tags_give_no_identifiers(self):
        # 8 bytes a tag, counted by the reply's length byte: up to 8 tags are
        # read; 9 to 15 announce more than 64 bytes (3); from 16 on the length
        # byte is 128 or more and reads as negative (4, as for no tag).
        reader = LIB.reader(1)
        for tags, code in ((8, None), (9, Result.BAD_REPLY), (15, Result.BAD_REPLY), (16, Result.READER),
                           (31, Result.READER)):
            with self.subTest(tags=tags):
                SIM("tags com3 clear")
                for tag in range(tags):
                    SIM(f"tags com3 add {0xE004010000000000 + tag:016X}")
                if code is None:
                    self.assertEqual(len(reader.uids()), tags)
                else:
                    self.assertFails(code, reader.uids)

    def test_route_takes_the_low_8_bits_of_any_number_but_0(self):
        LIB.clear_routes()
        self.assertFails(Result.ARGUMENT, LIB.add_route, 0, TCP,
                         meaning="machine number 0 is refused (256 routes machine number 0)")
        LIB.add_route(-1, TCP)  # routes 255, which GetMacNo asks
        self.assertEqual(LIB.get_mac(), 20)
        LIB.clear_routes()
        SIM(f"set {TCP} mac 0")
        LIB.add_route(256, TCP)  # routes machine number 0
        self.assertEqual(LIB.reader(0).version(), "VELNOR-SIM 1.0")
        self.assertEqual(SIM(f"get {TCP} state").split()[0], "mac=0")

    def test_failure_without_route_or_link_says_so(self):
        # The library returns 2 at once and sends nothing: the error says
        # why, rather than leaving "no reply" to be taken for a silent reader.
        LIB.close()
        LIB.add_route(20, TCP)
        error = self.assertFails(Result.NO_REPLY, LIB.reader(7).version,
                                 detail=("machine number 7 has no route and no serial or USB link is open, "
                                         "so nothing was sent",))
        self.assertEqual((error.function, error.mac), ("ReadVersion", 7))
        self.assertTrue(str(error).startswith(f"ReadVersion (machine number 7): result 2: {Result.NO_REPLY.meaning}; "),
                        str(error))

    def test_runs_out_of_range_refused_before_allocating(self):
        reader = LIB.reader(1)
        cases = [
            # (call, first, count or data)
            (reader.read_blocks, 0, 2**31 - 1),      # 8 GiB of buffer if made first
            (reader.read_blocks, 2**31 - 1, 2**31 - 1),  # first + count overflows 32 bits
            (reader.read_blocks, 241, 3),            # runs end at 242
            (reader.read_blocks, 243, 1),
            (reader.read_blocks, 244, 0),
            (reader.read_blocks, -1, 1),
            (reader.read_blocks, -1, 0),
            (reader.read_blocks, -(2**31), 2**31 - 1),
            (reader.write_blocks, 240, b"VELN" * 4),
            (reader.write_blocks, -1, b"VELN"),
            (reader.write_blocks, 244, b"VELN"),
        ]
        SIM("log com3 clear")
        for call, first, count in cases:
            with self.subTest(call=call.__name__, first=first, count=count if isinstance(count, int) else len(count)):
                tracemalloc.start()
                try:
                    error = self.assertFails(Result.ARGUMENT, call, first, count)
                    peak = tracemalloc.get_traced_memory()[1]
                finally:
                    tracemalloc.stop()
                self.assertLess(peak, 64 * 1024)
                self.assertEqual(error.function, "ReadManyBlock" if call == reader.read_blocks else "WriteManyBlock")
        self.assertEqual(SIM("log com3"), "0")
        # Empty runs inside the range ask the library, which sends nothing.
        for first, count in [(0, 0), (243, 0), (5, -3), (0, -(2**31))]:
            with self.subTest(first=first, count=count):
                self.assertEqual(reader.read_blocks(first, count), b"")
        self.assertEqual(SIM("log com3"), "0")
        # The longest run there is.
        self.assertEqual(len(reader.read_blocks(0, 243)), 4 * 243)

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
        # An empty run still asks the library, which is not ready.
        self.assertFails(Result.NOT_READY, LIB.reader(1).read_blocks, 0, 0)

    def test_routes_across_close_and_open(self):
        # StopComm and every OpenComm leave the library's routes unable to
        # make it ready; a Library puts its own back when it opens a link.
        def failed_open():
            with self.assertRaises(VelnorError):
                LIB.open_serial(99)

        def open_com3():
            LIB.open_serial(3)

        def route_again():
            LIB.add_route(20, TCP)

        version = "VELNOR-SIM 1.0"
        cases = [
            # (steps, what the network reader (20) and the serial one (1) give then)
            ([LIB.close, open_com3], version, version),   # open, close, open again
            ([LIB.close, LIB.open_usb], version, version),                  # the USB reader is machine number 1 too
            ([failed_open], version, Result.NO_REPLY),                      # no link open: routes only
            ([LIB.close, failed_open], version, Result.NO_REPLY),
            ([LIB.close], Result.NOT_READY, Result.NOT_READY),
            ([LIB.close, route_again], version, Result.NO_REPLY),
            ([LIB.clear_routes, LIB.close, open_com3], Result.NO_REPLY, version),
        ]
        for steps, network, serial in cases:
            with self.subTest(steps=[step.__name__ for step in steps]):
                self.setUp()
                for step in steps:
                    step()
                for mac, expected in ((20, network), (1, serial)):
                    if isinstance(expected, Result):
                        self.assertFails(expected, LIB.reader(mac).version)
                    else:
                        self.assertEqual(LIB.reader(mac).version(), expected)

    def test_sessions_leave_no_routes_behind(self):
        # `with` blocks in a row, each registering its route: each works,
        # and the library's list (128 routes) never fills with old ones.
        LIB.close()
        for session in range(130):
            with velnor.Library() as lib:
                lib.add_route(20, TCP)
                lib.add_route(20, TCP)  # held already: listed once
                if session in (0, 129):
                    self.assertEqual(lib.reader(20).version(), "VELNOR-SIM 1.0")
            self.assertFails(Result.NOT_READY, LIB.reader(20).version)

    def test_loading(self):
        path = os.environ["VELNOR_LIBRARY"]
        self.assertEqual(velnor.load_library(path).InitIPList(), 0)
        with self.assertRaises(OSError):
            velnor.load_library(path + ".missing")

    def test_library_search_order(self):
        # Each case in a fresh interpreter with a copy of the installed
        # package: what is beside it, $VELNOR_LIBRARY, the loader path.
        real = Path(os.environ["VELNOR_LIBRARY"]).resolve()
        with tempfile.TemporaryDirectory() as temp:
            temp = Path(temp)
            package = temp / "site" / "velnor"
            shutil.copytree(Path(velnor.__file__).parent, package, ignore=shutil.ignore_patterns("__pycache__"))
            other = temp / "elsewhere" / "libvelnor.so"
            other.parent.mkdir()
            shutil.copyfile(real, other)
            beside = package / "libvelnor.so.1"
            probe = ("import sys, velnor; lib = velnor.Library(*sys.argv[1:]); "
                     "assert lib._lib.InitIPList() == 0; print(lib.path)")
            cases = [
                # (copy beside the package, VELNOR_LIBRARY, argument, loaded from, or the error's words)
                (True, str(other), None, str(beside), None),
                (False, str(other), None, str(other), None),
                (False, None, None, "libvelnor.so", None),
                (True, None, str(other), str(other), None),
                (False, str(temp / "missing.so"), None, None, "VELNOR_LIBRARY"),
            ]
            for put_beside, variable, argument, loaded, error in cases:
                with self.subTest(beside=put_beside, variable=variable, argument=argument):
                    if put_beside:
                        shutil.copyfile(real, beside)
                    elif beside.exists():
                        beside.unlink()
                    env = dict(os.environ, PYTHONPATH=str(package.parent),
                               LD_LIBRARY_PATH=os.pathsep.join([str(real.parent), os.environ.get("LD_LIBRARY_PATH", "")]))
                    env.pop("VELNOR_LIBRARY", None)
                    if variable:
                        env["VELNOR_LIBRARY"] = variable
                    done = subprocess.run([sys.executable, "-c", probe] + ([argument] if argument else []),
                                          env=env, cwd=temp, capture_output=True, text=True)
                    if error:
                        self.assertNotEqual(done.returncode, 0)
                        self.assertIn(error, done.stderr)
                    else:
                        self.assertEqual(done.returncode, 0, done.stderr)
                        self.assertTrue(done.stdout.strip().startswith(loaded), done.stdout)

    def test_usb_link(self):
        LIB.open_usb()
        self.assertEqual(LIB.reader(1).version(), "VELNOR-SIM 1.0")
        self.assertEqual(LIB.get_mac(), 1)
        # The USB form carries no machine number: every number reaches the
        # one reader, and its reply passes for that number's.
        self.assertEqual(LIB.reader(9).version(), "VELNOR-SIM 1.0")
        LIB.reader(9).set_mac(7)
        self.assertEqual(LIB.get_mac(), 7)
        self.assertEqual(LIB.reader(200).version(), "VELNOR-SIM 1.0")


if __name__ == "__main__":
    unittest.main()
