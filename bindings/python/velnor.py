"""Python binding of the VELNOR reader library (ctypes, no build step).

    import velnor
    with velnor.Library() as lib:          # libvelnor.so / VELNOR.dll
        lib.open_serial(3)                 # or lib.open_usb(), lib.add_route(...)
        reader = lib.reader(1)
        print(reader.version())
        for uid in reader.uids():
            print(uid.hex())
        data = reader.read_blocks(0, 16)   # bytes, 4 per block

Every call returns Python values or raises VelnorError, which carries the
library's result code and its meaning. The library keeps one global state per
process: load it once, and make one call at a time (a Library serialises its
own calls with a lock).
"""
import ctypes
import ctypes.util
import enum
import os
import sys
import threading

__all__ = ["Result", "VelnorError", "Library", "Reader", "load_library",
           "MAX_MAC", "MAX_BLOCK", "RUN_END", "BLOCK_SIZE", "USB_PORT"]

MAX_MAC = 255        # machine numbers 0..255
MAX_BLOCK = 243      # single blocks 0..243
RUN_END = 243        # runs cover first..first+count-1 with first+count <= 243
BLOCK_SIZE = 4
USB_PORT = 1000      # OpenComm opens the USB reader from this port number on


class Result(enum.IntEnum):
    """Result codes of the library's functions."""
    OK = 0
    ARGUMENT = 1
    NO_REPLY = 2
    BAD_REPLY = 3
    READER = 4
    MACHINE = 5
    NOT_READY = 9

    @property
    def meaning(self):
        return _MEANINGS[self]


_MEANINGS = {
    Result.OK: "success",
    Result.ARGUMENT: "argument out of range, or the link could not be opened",
    Result.NO_REPLY: "no reply from the reader",
    Result.BAD_REPLY: "bad reply: malformed, of the wrong length or from another reader",
    Result.READER: "the reader reported a failure: no tag, a locked block, or a write or lock not acknowledged",
    Result.MACHINE: "machine number out of range",
    Result.NOT_READY: "not ready: no link open and no route registered",
}

# AddIPList gives codes 1 to 3 meanings of their own.
_ROUTE_MEANINGS = {
    1: "machine number 0 cannot be routed",
    2: "the route list is full",
    3: "the address text is empty or invalid",
}


class VelnorError(Exception):
    """A library call that did not return 0.

    code: a Result (or the plain int for a code the binding does not know);
    meaning: the code in words; function: the library function called.
    """

    def __init__(self, code, meaning=None, function=None):
        try:
            code = Result(code)
        except ValueError:
            pass
        if meaning is None:
            meaning = code.meaning if isinstance(code, Result) else "unknown result code"
        self.code = code
        self.meaning = meaning
        self.function = function
        where = f"{function}: " if function else ""
        super().__init__(f"{where}result {int(code)}: {meaning}")


def _library_names():
    if sys.platform == "win32":
        return ["VELNOR.dll"]
    found = ctypes.util.find_library("velnor")
    return ([found] if found else []) + ["libvelnor.so", "libvelnor.so.1"]


def load_library(path=None):
    """Loads the library: `path`, else $VELNOR_LIBRARY, else by name through
    the platform's loader. 32-bit Windows uses stdcall (WinDLL)."""
    loader = ctypes.CDLL
    if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
        loader = ctypes.WinDLL
    path = path or os.environ.get("VELNOR_LIBRARY")
    if path:
        return _declare(loader(os.fspath(path)))
    errors = []
    for name in _library_names():
        try:
            return _declare(loader(name))
        except OSError as e:
            errors.append(str(e))
    raise OSError("cannot load the VELNOR library (set VELNOR_LIBRARY to its path): " + "; ".join(errors))


def _declare(lib):
    i, p = ctypes.c_int, ctypes.POINTER
    u8p = p(ctypes.c_ubyte)
    signatures = {
        "OpenComm": [i], "StopComm": [], "InitIPList": [], "AddIPList": [i, ctypes.c_char_p],
        "SetLED": [i, i], "SetBell": [i, i], "AutoBell": [i, i], "SetAutoRead": [i, i],
        "SetReg": [i, ctypes.c_ubyte, i], "ReadVersion": [i, ctypes.c_char_p], "SetNewMacNo": [i, i],
        "GetMacNo": [p(i)], "ResetTCPIP": [i],
        "ReadUID": [i, p(i), u8p], "ReadBlock": [i, i, p(i), u8p], "WriteBlock": [i, i, u8p],
        "LockBlock": [i, i], "ReadManyBlock": [i, i, i, u8p], "WriteManyBlock": [i, i, i, u8p],
    }
    for name, args in signatures.items():
        function = getattr(lib, name)
        function.argtypes = args
        function.restype = None if name == "StopComm" else i
    return lib


def _int32(value, what):
    value = int(value)
    if not -2**31 <= value < 2**31:
        raise ValueError(f"{what} {value} does not fit a 32-bit integer")
    return value


def _blocks(data, what):
    data = bytes(data)
    if not data or len(data) % BLOCK_SIZE:
        raise ValueError(f"{what}: {len(data)} bytes is not a whole number of {BLOCK_SIZE}-byte blocks")
    return data


class Library:
    """The loaded library: links, routes and machine-number discovery.

    Use it as a context manager (or call close()) so the link is closed."""

    def __init__(self, path=None):
        self._lib = load_library(path)
        self._lock = threading.Lock()

    def call(self, name, *args, meanings=None):
        """Calls library function `name`; raises VelnorError unless it returns 0."""
        with self._lock:
            code = getattr(self._lib, name)(*args)
        if code != 0:
            raise VelnorError(code, (meanings or {}).get(code), name)

    def open_serial(self, port):
        """Opens serial port COM<port> (1..999; on Linux the device named by
        $VELNOR_COM<port>, else /dev/ttyS<port-1>)."""
        if not 1 <= int(port) < USB_PORT:
            raise ValueError(f"serial port {port} is out of range (1..999)")
        self.call("OpenComm", int(port), meanings={1: "the serial port could not be opened"})

    def open_usb(self):
        """Opens the USB reader through the vendor's USBXpress library."""
        self.call("OpenComm", USB_PORT, meanings={1: "the USB reader could not be opened"})

    def close(self):
        """Closes the serial or USB link (StopComm); routes stay registered."""
        with self._lock:
            self._lib.StopComm()

    def clear_routes(self):
        with self._lock:
            self._lib.InitIPList()

    def add_route(self, mac, address):
        """Requests for machine number `mac` go over TCP to port 5010 of the
        IPv4 address text `address`. Register routes after opening a link:
        opening clears the readiness that routes alone give."""
        self.call("AddIPList", _int32(mac, "machine number"), str(address).encode("ascii"),
                  meanings=_ROUTE_MEANINGS)

    def get_mac(self):
        """The machine number of the reader that answers on machine number 255."""
        mac = ctypes.c_int()
        self.call("GetMacNo", ctypes.byref(mac))
        return mac.value

    def reader(self, mac):
        return Reader(self, mac)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Reader:
    """One reader, addressed by its machine number."""

    def __init__(self, library, mac):
        self.library = library
        self.mac = _int32(mac, "machine number")

    def _call(self, name, *args, meanings=None):
        self.library.call(name, self.mac, *args, meanings=meanings)

    # Reader control. The four switches share one control byte in the
    # library: each call sends all four (the last state set through any
    # reader), and LED or bell clears the automatic bell.
    def set_led(self, on):
        self._call("SetLED", 1 if on else 0)

    def set_bell(self, on):
        self._call("SetBell", 1 if on else 0)

    def set_auto_bell(self, on):
        self._call("AutoBell", 1 if on else 0)

    def set_auto_read(self, on):
        self._call("SetAutoRead", 1 if on else 0)

    def set_reg(self, reg, value):
        """Register `reg` (0..255) to `value` (0..8)."""
        if not 0 <= int(reg) <= 255:
            raise ValueError(f"register {reg} is out of range (0..255)")
        self._call("SetReg", int(reg), _int32(value, "register value"))

    def version(self):
        """The reader's version text (bytes taken as Latin-1)."""
        text = ctypes.create_string_buffer(256)  # the library writes at most 128
        self._call("ReadVersion", text)
        return text.value.decode("latin-1")

    def set_mac(self, new_mac):
        """Gives the reader a new machine number; this object follows it."""
        new_mac = _int32(new_mac, "machine number")
        self._call("SetNewMacNo", new_mac)
        self.mac = new_mac

    def reset_network(self):
        self._call("ResetTCPIP")

    # Tag memory: 4-byte blocks 0..243 of the tag the reader picks.
    def uids(self):
        """The 8-byte identifiers of the tags in the field, as a list of bytes."""
        count = ctypes.c_int()
        buffer = (ctypes.c_ubyte * 64)()
        self._call("ReadUID", ctypes.byref(count), buffer,
                   meanings={4: "no whole tag identifier: no tag in the field"})
        raw = bytes(buffer)
        return [raw[8 * k:8 * k + 8] for k in range(min(count.value, 8))]

    def read_block(self, block, with_status=False):
        """The block's 4 bytes; with_status=True gives (status, bytes), status
        1 marking a locked block."""
        status = ctypes.c_int()
        data = (ctypes.c_ubyte * BLOCK_SIZE)()
        self._call("ReadBlock", _int32(block, "block"), ctypes.byref(status), data)
        return (status.value, bytes(data)) if with_status else bytes(data)

    def write_block(self, block, data):
        data = bytes(data)
        if len(data) != BLOCK_SIZE:
            raise ValueError(f"a block holds {BLOCK_SIZE} bytes, not {len(data)}")
        self._call("WriteBlock", _int32(block, "block"), (ctypes.c_ubyte * BLOCK_SIZE).from_buffer_copy(data),
                   meanings={4: "not written: the block is locked or no tag is present"})

    def lock_block(self, block):
        self._call("LockBlock", _int32(block, "block"), meanings={4: "not locked: no tag is present"})

    def read_blocks(self, first, count):
        """Blocks first..first+count-1 (ending at 242) as 4*count bytes; the
        library retries each block up to 11 times."""
        count = _int32(count, "block count")
        if count <= 0:
            return b""
        data = (ctypes.c_ubyte * (BLOCK_SIZE * count))()
        self._call("ReadManyBlock", _int32(first, "first block"), count, data)
        return bytes(data)

    def write_blocks(self, first, data):
        """Writes whole blocks from `first` on (ending at 242)."""
        data = _blocks(data, "data")
        buffer = (ctypes.c_ubyte * len(data)).from_buffer_copy(data)
        self._call("WriteManyBlock", _int32(first, "first block"), len(data) // BLOCK_SIZE, buffer,
                   meanings={4: "not written: a block is locked or no tag is present"})

    def dump(self):
        """The tag's whole memory, blocks 0..243: runs end at 242, so the last
        block is read on its own."""
        return self.read_blocks(0, RUN_END) + self.read_block(MAX_BLOCK)
