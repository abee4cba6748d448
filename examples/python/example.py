"""The kit's Python example: a serial reader, a network reader and a run of
blocks through the velnor package (the kit's wheel, which carries
VELNOR.dll). A failed call raises velnor.VelnorError, whose text says it in
the binding's words.

    python example.py [ADDRESS [PORT]]

ADDRESS: the network reader, machine number 1 on TCP port 5010 of that IPv4
address; 127.0.0.1 when not given, where the simulator kit's
`velnor-sim.exe --tcp 127.0.0.1` serves one. PORT: a serial reader, machine
number 1 on COM<PORT>, asked first. Exit status 0, or 1 after the first
failure.
"""
import sys

import velnor

READER = 1  # the machine number of each reader


def ask_serial_reader(port):
    with velnor.Library() as lib:  # StopComm when done
        lib.open_serial(port)
        reader = lib.reader(READER)
        print(f"COM{port}, reader {READER}: {reader.version()}, {len(reader.uids())} tag(s)")


def ask_network_reader(address):
    with velnor.Library() as lib:
        lib.add_route(READER, address)
        reader = lib.reader(READER)
        print(f"{address}, reader {READER}: {reader.version()}")
        reader.write_blocks(8, b"0123456789ABCDEF")
        print(f"blocks 8 to 11: {reader.read_blocks(8, 4).decode('ascii')}")


def main(args):
    try:
        if len(args) > 1:
            ask_serial_reader(int(args[1]))
        ask_network_reader(args[0] if args else "127.0.0.1")
    except velnor.VelnorError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
