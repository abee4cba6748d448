"""Python binding of the VELNOR reader library (ctypes, no build step).
Python 3.8 or later.

    import velnor
    with velnor.Library() as lib:            # libvelnor.so / VELNOR.dll
        lib.add_route(1, "127.0.0.1")        # machine number 1 over TCP port 5010
                                             # (or lib.open_serial(3): COM3)
        reader = lib.reader(1)
        print(reader.version())
        for uid in reader.uids():
            print(uid.hex())
        data = reader.read_blocks(0, 16)     # bytes, 4 per block

Every call returns Python values or raises VelnorError, which carries the
library's result code and its meaning. The library keeps one global state per
process: load it once. It runs calls from several threads one at a time, and
a Library keeps its own routes under a lock of its own.

Routes and readiness: the library takes commands once a link is open or a
route is registered. StopComm, and every OpenComm (also one that fails),
leave the routes listed but unable to make the library ready: routed calls
return 9 until the next AddIPList. A Library keeps the routes it registered
and follows that rule for you: opening a link (also when that fails) puts
them back, close() takes them off the library's list, and adding a route it
already holds puts them all back, listed once.
"""
import ctypes
import ctypes.util
import enum
import errno
import os
import sys
import threading

__all__ = ["Result", "VelnorError", "Library", "Reader", "load_library", "library_candidates",
           "serial_device", "MAX_MAC", "MAX_BLOCK", "RUN_END", "BLOCK_SIZE", "USB_PORT"]

# The version of the library this binding was made for: velnor.h's
# VELNOR_VERSION_STRING. Library.file_version() reads the loaded DLL's.
__version__ = "1.2.0"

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


# The texts of VelnorResultText in velnor.h, word for word (a test compares).
_MEANINGS = {
    Result.OK: "success",
    Result.ARGUMENT: "argument out of range, or the link could not be opened",
    Result.NO_REPLY: "no reply from the reader within its wait",
    Result.BAD_REPLY: "bad reply (malformed, incomplete, of the wrong length or from another reader), "
                      "or a network failure (nothing listening, no answer over the network)",
    Result.READER: "the reader reported a failure: no tag, a bad block status, "
                   "or a write or lock not acknowledged",
    Result.MACHINE: "machine number out of range",
    Result.NOT_READY: "not ready: no link open, and no route added since the last StopComm, OpenComm or InitIPList",
}
_UNKNOWN = "unknown result code"

# AddIPList gives codes 1 to 3 meanings of their own.
_ROUTE_MEANINGS = {
    1: "machine number 0 is refused (256 routes machine number 0)",
    2: "the route list is full",
    3: "the address text is empty or invalid",
}


class VelnorError(Exception):
    """A library call that did not return 0.

    code: a Result (or the plain int for a code the binding does not know);
    meaning: the code in words; function: the library function called; mac:
    the machine number it addressed, or None; detail: what the binding found
    out beyond the code (the argument out of range with its range, the route
    or link the machine number took, for a serial port that would not open
    the device tried and the system's reason), or None.
    """

    def __init__(self, code, meaning=None, function=None, detail=None, mac=None):
        try:
            code = Result(code)
        except ValueError:
            pass
        if meaning is None:
            meaning = code.meaning if isinstance(code, Result) else _UNKNOWN
        self.code = code
        self.meaning = meaning
        self.function = function
        self.mac = mac
        self.detail = detail
        where = f"{function}{f' (machine number {mac})' if mac is not None else ''}: " if function else ""
        more = f"; {detail}" if detail else ""
        super().__init__(f"{where}result {int(code)}: {meaning}{more}")


# Where the library is looked for.
if sys.platform == "win32":
    _FILE_NAMES = ["VELNOR.dll"]
elif sys.platform == "darwin":
    _FILE_NAMES = ["libvelnor.dylib"]
else:
    _FILE_NAMES = ["libvelnor.so.1", "libvelnor.so"]


def _loader_names():
    found = None if sys.platform == "win32" else ctypes.util.find_library("velnor")
    return ([found] if found and found not in _FILE_NAMES else []) + _FILE_NAMES


def library_candidates(path=None):
    """The places load_library tries, in order, as (where, name) pairs:
    `path` when given; else the library file beside this package (VELNOR.dll
    on Windows, libvelnor.so.1 or libvelnor.so elsewhere); else the file named
    by $VELNOR_LIBRARY; else the plain names, for the platform's loader."""
    if path:
        return [("argument", os.fspath(path))]
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _FILE_NAMES:
        beside = os.path.join(here, name)
        if os.path.exists(beside):
            return [("beside the package", beside)]
    if os.environ.get("VELNOR_LIBRARY"):
        return [("VELNOR_LIBRARY", os.environ["VELNOR_LIBRARY"])]
    return [("loader path", name) for name in _loader_names()]


def load_library(path=None):
    """Loads and declares the library from the first of library_candidates()
    that exists. 32-bit Windows uses stdcall (WinDLL). The loaded library's
    `_name` is the path or name it came from."""
    loader = ctypes.CDLL
    if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
        loader = ctypes.WinDLL
    errors = []
    for where, name in library_candidates(path):
        try:
            return _declare(loader(name))
        except OSError as e:
            # A file named on purpose (argument, variable, beside) that does
            # not load is an error in itself: no other copy is tried.
            if where != "loader path":
                raise OSError(f"cannot load the VELNOR library {name} ({where}): {e}") from e
            errors.append(str(e))
    raise OSError("cannot load the VELNOR library (put it beside the velnor package or set "
                  "VELNOR_LIBRARY to its path): " + "; ".join(errors))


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


# The ranges the library holds a call's arguments to. It gives 1 for one out
# of range, but 5 for the machine number of a tag function.
_MAC_RANGE = ("machine number", 0, MAX_MAC)
_BLOCK_RANGE = ("block", 0, MAX_BLOCK)
_REG_VALUE_RANGE = ("register value", 0, 8)
_NEW_MAC_RANGE = ("new machine number", 0, MAX_MAC)
_TAG_FUNCTIONS = {"ReadUID", "ReadBlock", "WriteBlock", "LockBlock", "ReadManyBlock", "WriteManyBlock"}


def _why_command(link_option, function, mac):
    """The `velnor` command line that asks the reader the way the failed call
    did and says why it does not answer (its cause)."""
    return f"; to find out why, run: velnor {link_option} {'get-mac' if function == 'GetMacNo' else f'version {mac}'}"


def _out_of_range(function, code, ranged):
    """The arguments out of range that make `function` return `code`, in
    words with their ranges; ranged is [((what, low, high), value), ...]."""
    found = []
    for (what, low, high), value in ranged:
        gives = Result.MACHINE if what == "machine number" and function in _TAG_FUNCTIONS else Result.ARGUMENT
        if gives == code and not low <= value <= high:
            found.append(f"{what} {value} is out of range ({low}..{high})")
    return "; ".join(found) or None


def _check_run(function, mac, first, count):
    """The library's rule for runs, applied before any buffer is made: first
    block 0..243 and first + count <= 243, else code 1."""
    if not 0 <= first <= MAX_BLOCK or first + count > RUN_END:
        raise VelnorError(Result.ARGUMENT, function=function, mac=mac,
                          detail=f"a run from block {first} of {count} blocks; runs lie within "
                                 f"blocks 0..{RUN_END - 1}")


# Serial ports: which device a port number opens, and why it would not open.

def serial_device(port):
    """The device that OpenComm(port) opens: \\\\.\\COM<port> on Windows;
    elsewhere the device named by $VELNOR_COM<port>, else /dev/ttyS<port-1>."""
    port = int(port)
    if sys.platform == "win32":
        return f"\\\\.\\COM{port}"
    return os.environ.get(f"VELNOR_COM{port}") or f"/dev/ttyS{port - 1}"


def _why_port_fails(port):
    """Opens the port's device the way the library does and says, in words,
    what the system refuses. Called after OpenComm failed."""
    path = serial_device(port)
    where = f"COM{port} is {path}"
    if sys.platform == "win32":
        return f"{where}: {_why_windows_port_fails(path)}"
    variable = f"VELNOR_COM{port}"
    configured = bool(os.environ.get(variable))
    flags = os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0)
    try:
        fd = os.open(path, flags)
    except FileNotFoundError:
        hint = (f"check {variable}" if configured else
                f"set {variable} to the serial device, e.g. {variable}=/dev/ttyUSB0")
        return f"{where}: no such device ({hint})"
    except PermissionError:
        return f"{where}: permission denied{_group_hint(path)}"
    except OSError as e:
        if e.errno == errno.EBUSY:
            return f"{where}: busy: another program has the port open"
        if e.errno in (errno.ENXIO, errno.ENODEV):
            return f"{where}: the device is not present ({e.strerror})"
        return f"{where}: {e.strerror}"
    try:
        if not os.isatty(fd):
            return f"{where}: not a serial port (not a terminal device)"
        import fcntl
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                return f"{where}: busy: another program has the port open (it holds the port's lock)"
            return f"{where}: cannot lock the port ({e.strerror})"
        return (f"{where}: the device opens now; it was busy for a moment, or its line "
                f"could not be set to 19200 baud 8N1")
    finally:
        os.close(fd)


def _group_hint(path):
    """For a device the user may not open: the group that may, and how to join it."""
    try:
        import grp
        import stat
        st = os.stat(path)
        group = grp.getgrgid(st.st_gid).gr_name
        owner = f" (owner uid {st.st_uid}, group {group}, mode {stat.S_IMODE(st.st_mode):04o})"
    except (OSError, KeyError, ImportError):
        group, owner = None, ""
    advice = ("serial ports belong to the 'dialout' group: add the user to it "
              "(sudo usermod -aG dialout $USER) and log in again")
    if group and group != "dialout":
        advice += f", or give the user access to group '{group}'"
    return f"{owner}; {advice}"


def _why_windows_port_fails(path):
    try:
        fd = os.open(path, os.O_RDWR | getattr(os, "O_BINARY", 0))
    except FileNotFoundError:
        return "no such port (see the Device Manager for the ports present)"
    except PermissionError:
        return "access denied: another program has the port open"
    except OSError as e:
        return e.strerror or str(e)
    os.close(fd)
    return "the port opens now; it was busy for a moment, or its line could not be set to 19200 baud 8N1"


def _file_version(handle):
    """The file version in the version resource of the loaded module
    `handle`, read from the module's file (Windows: GetModuleFileNameW,
    GetFileVersionInfoW, VerQueryValueW), as "major.minor.build.revision";
    None elsewhere or without one."""
    if sys.platform != "win32":
        return None
    from ctypes import wintypes
    kernel32 = ctypes.WinDLL("kernel32")
    version = ctypes.WinDLL("version")
    kernel32.GetModuleFileNameW.argtypes = [wintypes.HMODULE, wintypes.LPWSTR, wintypes.DWORD]
    kernel32.GetModuleFileNameW.restype = wintypes.DWORD
    version.GetFileVersionInfoSizeW.argtypes = [wintypes.LPCWSTR, ctypes.POINTER(wintypes.DWORD)]
    version.GetFileVersionInfoSizeW.restype = wintypes.DWORD
    version.GetFileVersionInfoW.argtypes = [wintypes.LPCWSTR, wintypes.DWORD, wintypes.DWORD, ctypes.c_void_p]
    version.GetFileVersionInfoW.restype = wintypes.BOOL
    version.VerQueryValueW.argtypes = [ctypes.c_void_p, wintypes.LPCWSTR, ctypes.POINTER(ctypes.c_void_p),
                                       ctypes.POINTER(wintypes.UINT)]
    version.VerQueryValueW.restype = wintypes.BOOL
    path = ctypes.create_unicode_buffer(32768)
    if not kernel32.GetModuleFileNameW(handle, path, len(path)):
        return None
    size = version.GetFileVersionInfoSizeW(path, None)
    if not size:
        return None
    data = ctypes.create_string_buffer(size)
    fixed, length = ctypes.c_void_p(), wintypes.UINT()
    if (not version.GetFileVersionInfoW(path, 0, size, data)
            or not version.VerQueryValueW(data, "\\", ctypes.byref(fixed), ctypes.byref(length))
            or length.value < 16 or not fixed.value):
        return None
    # VS_FIXEDFILEINFO: signature, structure version, then the file
    # version's high and low 32 bits.
    _, _, high, low = (ctypes.c_uint32 * 4).from_address(fixed.value)
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


class Library:
    """The loaded library: links, routes and machine-number discovery.

    Use it as a context manager (or call close()) so the link is closed.
    It keeps the routes registered through it and puts them back whenever
    the library's rules would leave them unable to make it ready (see the
    module's notes)."""

    def __init__(self, path=None):
        self._lib = load_library(path)
        self.path = self._lib._name
        self._lock = threading.Lock()
        self._routes = []  # (machine number, address bytes), in registration order
        self._link = None  # the link opened through this Library: ("COM3", "--port 3"), ("the USB link", "--usb"), or None

    def call(self, name, *args, meanings=None, detail=None, mac=None):
        """Calls library function `name`; raises VelnorError unless it returns 0.
        `detail`, when given, is called with the code to explain a failure;
        `mac` is the machine number the call addresses, for the error."""
        with self._lock:
            code = getattr(self._lib, name)(*args)
        if code != 0:
            raise VelnorError(code, (meanings or {}).get(code), name, detail(code) if detail else None, mac)

    def _explain(self, function, code, mac, ranged=()):
        """What this Library knows of a failed call for machine number `mac`:
        the arguments out of range, or the way the request took and the
        `velnor` command that tells why it failed there (or that it had none:
        no route and no link, so the library sent nothing)."""
        if code in (Result.ARGUMENT, Result.MACHINE):
            return _out_of_range(function, code, [(_MAC_RANGE, mac), *ranged])
        if code not in (Result.NO_REPLY, Result.BAD_REPLY):
            return None
        with self._lock:
            route = next((address for routed, address in self._routes if routed & 0xFF == mac & 0xFF), None)
            link = self._link
        if route is not None:
            address = route.decode("ascii")
            # The tool routes machine numbers 1 to 255.
            why = _why_command(f"--route {mac}={address}", function, mac) if mac & 0xFF else ""
            return f"machine number {mac} is routed to {address} (TCP port 5010){why}"
        if link:
            return f"machine number {mac} went over {link[0]}{_why_command(link[1], function, mac)}"
        if code == Result.NO_REPLY:
            return (f"machine number {mac} has no route and no serial or USB link is open, so nothing was sent: "
                    f"open a link (open_serial, open_usb) or add a route (add_route) first")
        return None

    def open_serial(self, port):
        """Opens serial port COM<port> (1..999; on Linux the device named by
        $VELNOR_COM<port>, else /dev/ttyS<port-1>). When it fails, the error's
        detail names the device and what the system says about it."""
        port = int(port)
        if not 1 <= port < USB_PORT:
            raise ValueError(f"serial port {port} is out of range (1..999)")
        self._open(port, (f"COM{port}", f"--port {port}"), lambda code: _why_port_fails(port) if code == 1 else None)

    def open_usb(self):
        """Opens the USB reader through the vendor's USBXpress library."""
        library = "SiUSBXp.dll" if sys.platform == "win32" else "libSiUSBXp.so"
        self._open(USB_PORT, ("the USB link", "--usb"),
                   lambda code: f"the USB reader (device 0 through {library}) could not be opened")

    def _open(self, port, link, detail):
        # OpenComm leaves routes unable to make the library ready, and a
        # failed one leaves it not ready: this Library's routes go back in
        # either way, so they keep working whatever became of the link.
        with self._lock:
            code = self._lib.OpenComm(port)
            self._link = link if code == 0 else None
            self._put_back_routes()
        if code != 0:
            raise VelnorError(code, function="OpenComm", detail=detail(code))

    def _put_back_routes(self):
        """The routes of this Library listed again, once each (InitIPList,
        then AddIPList for each); called with the lock held."""
        if not self._routes:
            return
        self._lib.InitIPList()
        for mac, address in self._routes:
            code = self._lib.AddIPList(mac, address)
            if code != 0:
                raise VelnorError(code, _ROUTE_MEANINGS.get(code), "AddIPList")

    def close(self):
        """Closes the serial or USB link (StopComm) and takes this Library's
        routes off the library's list (InitIPList), so nothing of this
        session is left listed. Until a link is opened again (which puts the
        routes back) or a route is added, calls return 9."""
        with self._lock:
            self._lib.StopComm()
            self._link = None
            if self._routes:
                self._lib.InitIPList()

    def clear_routes(self):
        """Empties the library's route list (InitIPList); this Library
        forgets its routes."""
        with self._lock:
            self._lib.InitIPList()
            self._routes = []

    def add_route(self, mac, address):
        """Requests for machine number `mac` go over TCP to port 5010 of the
        IPv4 address text `address`, and the library is ready for them. The
        first route of a machine number wins. A route this Library already
        holds is not listed twice: adding it again puts this Library's
        routes back, which makes them ready again after close()."""
        route = (_int32(mac, "machine number"), str(address).encode("ascii"))
        with self._lock:
            if route in self._routes:
                self._put_back_routes()
                return
            code = self._lib.AddIPList(*route)
            if code == 0:
                self._routes.append(route)
        if code != 0:
            raise VelnorError(code, _ROUTE_MEANINGS.get(code), "AddIPList")

    def file_version(self):
        """The file version of the loaded library, from its version resource
        ("1.2.0.0"), for a log beside velnor.__version__ (the version this
        binding was made for). None where the library has no version
        resource: libvelnor.so on Linux."""
        return _file_version(self._lib._handle)

    def get_mac(self):
        """The machine number of the reader that answers on machine number 255."""
        mac = ctypes.c_int()
        self.call("GetMacNo", ctypes.byref(mac), mac=MAX_MAC,
                  detail=lambda code: self._explain("GetMacNo", code, MAX_MAC))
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

    def _call(self, name, *args, ranged=()):
        """Calls `name` for this reader; `ranged` pairs the other arguments
        the library holds to a range with their values, so that an error
        names the one out of range."""
        self.library.call(name, self.mac, *args, mac=self.mac,
                          detail=lambda code: self.library._explain(name, code, self.mac, ranged))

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
        value = _int32(value, "register value")
        self._call("SetReg", int(reg), value, ranged=[(_REG_VALUE_RANGE, value)])

    def version(self):
        """The reader's version text (bytes taken as Latin-1)."""
        text = ctypes.create_string_buffer(256)  # the library writes at most 128
        self._call("ReadVersion", text)
        return text.value.decode("latin-1")

    def set_mac(self, new_mac):
        """Gives the reader a new machine number; this object follows it."""
        new_mac = _int32(new_mac, "machine number")
        self._call("SetNewMacNo", new_mac, ranged=[(_NEW_MAC_RANGE, new_mac)])
        self.mac = new_mac

    def reset_network(self):
        self._call("ResetTCPIP")

    # Tag memory: 4-byte blocks 0..243 of the tag the reader picks.
    def uids(self):
        """The 8-byte identifiers of the tags in the field, as a list of bytes."""
        count = ctypes.c_int()
        buffer = (ctypes.c_ubyte * 64)()
        self._call("ReadUID", ctypes.byref(count), buffer)
        raw = bytes(buffer)
        return [raw[8 * k:8 * k + 8] for k in range(min(count.value, 8))]

    def read_block(self, block, with_status=False):
        """The block's 4 bytes; with_status=True gives (status, bytes), status
        being the block status the reader reported: 0 or 1 as the reader
        sent it (the library judges no more of it), or -128..-1 for a status
        byte of 0x80..0xFF."""
        status = ctypes.c_int()
        data = (ctypes.c_ubyte * BLOCK_SIZE)()
        block = _int32(block, "block")
        self._call("ReadBlock", block, ctypes.byref(status), data, ranged=[(_BLOCK_RANGE, block)])
        return (status.value, bytes(data)) if with_status else bytes(data)

    def write_block(self, block, data):
        data = bytes(data)
        if len(data) != BLOCK_SIZE:
            raise ValueError(f"a block holds {BLOCK_SIZE} bytes, not {len(data)}")
        block = _int32(block, "block")
        self._call("WriteBlock", block, (ctypes.c_ubyte * BLOCK_SIZE).from_buffer_copy(data),
                   ranged=[(_BLOCK_RANGE, block)])

    def lock_block(self, block):
        block = _int32(block, "block")
        self._call("LockBlock", block, ranged=[(_BLOCK_RANGE, block)])

    def read_blocks(self, first, count):
        """Blocks first..first+count-1 (ending at 242) as 4*count bytes; the
        library retries each block up to 11 times. A run outside the blocks
        raises VelnorError with code 1 before any memory is set aside."""
        first = _int32(first, "first block")
        count = _int32(count, "block count")
        _check_run("ReadManyBlock", self.mac, first, count)
        # A count of 0 or less reads nothing, but the library still says
        # whether it is ready.
        data = (ctypes.c_ubyte * (BLOCK_SIZE * count))() if count > 0 else None
        self._call("ReadManyBlock", first, count, data)
        return bytes(data) if data is not None else b""

    def write_blocks(self, first, data):
        """Writes whole blocks from `first` on (ending at 242)."""
        first = _int32(first, "first block")
        data = _blocks(data, "data")
        count = len(data) // BLOCK_SIZE
        _check_run("WriteManyBlock", self.mac, first, count)
        buffer = (ctypes.c_ubyte * len(data)).from_buffer_copy(data)
        self._call("WriteManyBlock", first, count, buffer)

    def dump(self):
        """The tag's whole memory, blocks 0..243: runs end at 242, so the last
        block is read on its own."""
        return self.read_blocks(0, RUN_END) + self.read_block(MAX_BLOCK)
