"""Readers for the Windows binaries of the kit, in plain Python so that the
checks see the bytes a Windows loader or linker sees:

- PeFile: a DLL or program (machine, symbols, sections, exports, imports,
  the version resource, the debug link);
- ImportLibrary: an import library (.lib or .dll.a), its symbol map and its
  members, short-format import members (as MSVC's LIB writes them) and
  long-format COFF objects (as binutils' dlltool writes them).
"""
import struct

MACHINES = {32: 0x14C, 64: 0x8664}

# Short import members: Type (bits 0-1) and NameType (bits 2-4).
IMPORT_CODE = 0
NAME_ORDINAL, NAME_PLAIN, NAME_NOPREFIX, NAME_UNDECORATE = 0, 1, 2, 3


def c_string(data, offset):
    return data[offset:data.index(b"\0", offset)].decode("latin-1")


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, self.symbol_table, self.symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            raw_name, vsize, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            name = raw_name.rstrip(b"\0").decode("latin-1")
            if name.startswith("/"):  # long name in the string table
                strings = self.symbol_table + 18 * self.symbol_count
                name = c_string(data, strings + int(name[1:]))
            self.sections.append((name, rva, vsize, raw_offset, raw_size))

    @property
    def is_dll(self):
        return bool(self.characteristics & 0x2000)

    def section(self, name):
        for section_name, _, vsize, raw_offset, raw_size in self.sections:
            if section_name == name:
                return self.data[raw_offset:raw_offset + min(vsize, raw_size) if vsize else raw_size]
        return None

    def offset(self, rva):
        for _, start, vsize, raw_offset, raw_size in self.sections:
            if start <= rva < start + max(vsize, raw_size):
                return raw_offset + rva - start
        raise ValueError(f"RVA {rva:#x} is in no section")

    def exports(self):
        rva, size = self.directories[0]
        if not size:
            return []
        base = self.offset(rva)
        count = struct.unpack_from("<I", self.data, base + 24)[0]  # NumberOfNames
        names = self.offset(struct.unpack_from("<I", self.data, base + 32)[0])  # AddressOfNames
        return [c_string(self.data, self.offset(struct.unpack_from("<I", self.data, names + 4 * i)[0]))
                for i in range(count)]

    def imports(self):
        """DLL name -> names of the functions imported from it (ordinals as
        '#N'), in the order of the import table."""
        rva, size = self.directories[1]
        wide = self.machine == MACHINES[64]
        thunk_size, ordinal_flag = (8, 1 << 63) if wide else (4, 1 << 31)
        result = {}
        at = self.offset(rva)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, at)
            if not any(entry):
                return result
            names = result.setdefault(c_string(self.data, self.offset(entry[3])), [])
            thunk = self.offset(entry[0] or entry[4])
            while True:
                value = struct.unpack_from("<Q" if wide else "<I", self.data, thunk)[0]
                if not value:
                    break
                names.append(f"#{value & 0xFFFF}" if value & ordinal_flag
                             else c_string(self.data, self.offset(value & 0x7FFFFFFF) + 2))
                thunk += thunk_size
            at += 20

    def imported_dlls(self):
        return list(self.imports())

    def debug_link(self):
        """(file name, CRC-32) of .gnu_debuglink, or None."""
        section = self.section(".gnu_debuglink")
        if section is None:
            return None
        name = c_string(section, 0)
        crc_at = (len(name) + 1 + 3) & ~3
        return name, struct.unpack_from("<I", section, crc_at)[0]

    def version_resource(self):
        """The VS_VERSIONINFO resource: {"file": (a, b, c, d), "product": ...,
        "type": dwFileType, "strings": {key: value}}, or None."""
        rva, size = self.directories[2] if len(self.directories) > 2 else (0, 0)
        if not size:
            return None
        root = self.offset(rva)

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, directory + 16 + 8 * i)

        def first_leaf(directory, wanted_id=None):
            for ident, target in entries(directory):
                if wanted_id is not None and ident != wanted_id:
                    continue
                if target & 0x80000000:
                    return first_leaf(root + (target & 0x7FFFFFFF))
                return root + target
            return None

        leaf = first_leaf(root, 16)  # RT_VERSION
        if leaf is None:
            return None
        data_rva, data_size = struct.unpack_from("<II", self.data, leaf)
        block = self.data[self.offset(data_rva):self.offset(data_rva) + data_size]
        return parse_version_info(block)


def _version_node(block, at):
    """One node of a version resource: (key, value bytes, value type,
    children offsets, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", block, at)
    key_end = at + 6
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = block[value_at:value_at + value_bytes]
    children = (value_at + value_bytes + 3) & ~3
    return key, value, value_type, children, at + length


def parse_version_info(block):
    key, fixed, _, child, end = _version_node(block, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"version resource starts with {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls, _, _, _, file_type = struct.unpack_from("<10I", fixed)
    if signature != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO")
    info = {"file": (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
            "product": (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF),
            "type": file_type, "strings": {}}
    while child < end:
        name, _, _, tables, child_end = _version_node(block, child)
        if name == "StringFileInfo":
            while tables < child_end:
                _, _, _, strings, table_end = _version_node(block, tables)
                while strings < table_end:
                    key, value, _, _, string_end = _version_node(block, strings)
                    info["strings"][key] = value.decode("utf-16-le").rstrip("\0")
                    strings = (string_end + 3) & ~3
                tables = (table_end + 3) & ~3
        child = (child_end + 3) & ~3
    return info


class ImportLibrary:
    def __init__(self, data):
        if data[:8] != b"!<arch>\n":
            raise ValueError("not an archive")
        self.data = data
        self.members = {}  # offset -> (name, body)
        self.symbols = {}  # symbol -> member offset
        long_names = b""
        at = 8
        while at < len(data):
            header = data[at:at + 60]
            name = header[:16].decode("latin-1").rstrip()
            size = int(header[48:58])
            body = data[at + 60:at + 60 + size]
            if name == "/" and not self.symbols:
                # First linker member: count and offsets big-endian, then names.
                count = struct.unpack_from(">I", body)[0]
                offsets = struct.unpack_from(f">{count}I", body, 4)
                names = body[4 + 4 * count:].split(b"\0")
                self.symbols = {names[i].decode("latin-1"): offsets[i] for i in range(count)}
            elif name == "//":
                long_names = body
            elif name != "/":
                if name.startswith("/") and name[1:].isdigit():
                    name = c_string(long_names.replace(b"/\n", b"\0"), int(name[1:]))
                self.members[at] = (name.rstrip("/"), body)
            at += 60 + size + (size & 1)

    def short_import(self, symbol):
        """The short import member defining `symbol`: a dict of machine, type,
        name_type, symbol and dll; None if it is not one."""
        _, body = self.members[self.symbols[symbol]]
        sig1, sig2, _, machine, _, _, _, kind = struct.unpack_from("<HHHHIIHH", body)
        if (sig1, sig2) != (0, 0xFFFF):
            return None
        name, dll = body[20:].split(b"\0")[:2]
        return {"machine": machine, "type": kind & 3, "name_type": (kind >> 2) & 7,
                "symbol": name.decode("latin-1"), "dll": dll.decode("latin-1")}

    def coff_section(self, symbol, section):
        """Contents of a section of the COFF object that defines `symbol`."""
        _, body = self.members[self.symbols[symbol]]
        machine, sections, _, symbol_table, symbol_count, optional_size, _ = struct.unpack_from("<HHIIIHH", body)
        for i in range(sections):
            raw_name, _, _, raw_size, raw_offset = struct.unpack_from("<8sIIII", body, 20 + optional_size + 40 * i)
            name = raw_name.rstrip(b"\0").decode("latin-1")
            if name.startswith("/"):
                name = c_string(body, symbol_table + 18 * symbol_count + int(name[1:]))
            if name == section:
                return body[raw_offset:raw_offset + raw_size]
        return None


def imported_name(symbol, name_type):
    """The name a short import member imports, by its name type: as the
    Windows linker derives it from the symbol."""
    if name_type == NAME_PLAIN:
        return symbol
    stripped = symbol[1:] if symbol[:1] in ("?", "@", "_") else symbol
    if name_type == NAME_NOPREFIX:
        return stripped
    if name_type == NAME_UNDECORATE:
        return stripped.split("@")[0]
    return None
