"""The kit's Python example: a serial or USB reader, a network reader and a
run of blocks through the velnor package (the kit's wheel, which carries
VELNOR.dll). A failed call raises velnor.VelnorError, whose text says it in
the binding's words.

    python example.py [ADDRESS [PORT]]

ADDRESS: the network reader, machine number 1 on TCP port 5010 of that IPv4
address; 127.0.0.1 when not given, where the simulator kit's
`velnor-sim.exe --tcp 127.0.0.1` serves one. PORT: a reader with machine
number 1, asked first: 1 to 999 on serial port COM<PORT> (open_serial), 1000
and above the USB reader (open_usb); 0 asks none. Exit status 0, or 1 after
the first failure.
"""
import sys

import velnor

READER = 1  # the machine number of each reader


def ask_link_reader(port):
    with velnor.Library() as lib:  # StopComm when done
        if port >= velnor.USB_PORT:
            lib.open_usb()
            link = "USB"
        else:
            lib.open_serial(port)
            link = f"COM{port}"
        reader = lib.reader(READER)
        print(f"{link}, reader {READER}: {reader.version()}, {len(reader.uids())} tag(s)")


def ask_network_reader(address):
    with velnor.Library() as lib:
        lib.add_route(READER, address)
        reader = lib.reader(READER)
        print(f"{address}, reader {READER}: {reader.version()}")
        reader.write_blocks(8, b"0123456789ABCDEF")
        print(f"blocks 8 to 11: {reader.read_blocks(8, 4).decode('ascii')}")


def main(args):
    try:
        port = int(args[1]) if len(args) > 1 else 0
        if port > 0:
            ask_link_reader(port)
        ask_network_reader(args[0] if args else "127.0.0.1")
    except velnor.VelnorError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
