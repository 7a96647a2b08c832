#!/usr/bin/env python3
"""Whether a Windows program's own manifest takes the common controls 6 from the system.

Reads the program's manifest resource (type RT_MANIFEST 24, ID 1, the one the loader uses
for a program) from the PE file itself and parses it as XML: the program's manifest must
name the assembly Microsoft.Windows.Common-Controls, version 6, in a dependency. A name
that only appears elsewhere in the file, or in an XML comment, does not count. Exit status
0 when it does; 1 with the reason on stderr otherwise (also for a file that is no PE file
or whose resources are malformed).
    scripts/pe_manifest_comctl6.py PROGRAM.exe
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
PROGRAM_MANIFEST_ID = 1
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"


class Malformed(Exception):
    pass


def unpack(fmt, data, offset):
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise Malformed("a structure reaches past the end of the file")
    return struct.unpack_from(fmt, data, offset)


def sections(data):
    """The PE sections as (virtual address, virtual size, raw offset, raw size), and the
    resource directory's RVA and size."""
    if data[:2] != b"MZ":
        raise Malformed("no MZ header")
    (pe,) = unpack("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise Malformed("no PE signature")
    _, count, _, _, _, optional_size, _ = unpack("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    (magic,) = unpack("<H", data, optional)
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
    if directories < optional:
        raise Malformed("unknown optional header")
    (directory_count,) = unpack("<I", data, directories - 4)
    if directory_count <= 2:
        return [], 0, 0
    resource_rva, resource_size = unpack("<II", data, directories + 2 * 8)
    table = optional + optional_size
    result = []
    for i in range(count):
        _, vsize, vaddr, rsize, roffset = unpack("<8sIIII", data, table + 40 * i)
        result.append((vaddr, max(vsize, rsize), roffset, rsize))
    return result, resource_rva, resource_size


def file_offset(rva, size, table):
    for vaddr, vsize, roffset, rsize in table:
        if vaddr <= rva and rva + size <= vaddr + min(vsize, rsize):
            return roffset + rva - vaddr
    raise Malformed("an address outside the file's sections")


def directory_entries(data, base, offset):
    """(id or None for a name, offset, is a subdirectory) of a resource directory."""
    _, _, _, _, named, numbered = unpack("<IIHHHH", data, base + offset)
    for i in range(named + numbered):
        name, target = unpack("<II", data, base + offset + 16 + 8 * i)
        ident = None if name & 0x80000000 else name
        yield ident, target & 0x7FFFFFFF, bool(target & 0x80000000)


def program_manifest(data):
    table, rva, size = sections(data)
    if rva == 0 or size == 0:
        return None
    base = file_offset(rva, 16, table)

    def find(offset, wanted):
        for ident, target, is_directory in directory_entries(data, base, offset):
            if ident == wanted:
                if not is_directory:
                    raise Malformed("a resource level that is no directory")
                return target
        return None

    manifests = find(0, RT_MANIFEST)
    program = find(manifests, PROGRAM_MANIFEST_ID) if manifests is not None else None
    if program is None:
        return None
    languages = list(directory_entries(data, base, program))
    if len(languages) != 1 or languages[0][2]:
        raise Malformed("the manifest resource has %d languages" % len(languages))
    data_rva, data_size, _, _ = unpack("<IIII", data, base + languages[0][1])
    start = file_offset(data_rva, data_size, table)
    return data[start:start + data_size]


def names_common_controls_6(manifest):
    # The XML parser drops comments; what is left must be the dependency itself.
    root = ET.fromstring(manifest)
    if root.tag != ASM_V1 + "assembly":
        return False
    for identity in root.findall("%sdependency/%sdependentAssembly/%sassemblyIdentity" % ((ASM_V1,) * 3)):
        if (identity.get("name") == "Microsoft.Windows.Common-Controls"
                and identity.get("type") == "win32"
                and (identity.get("version") or "").split(".")[0] == "6"):
            return True
    return False


def main(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
        manifest = program_manifest(data)
        if manifest is None:
            print("%s: no manifest resource (type 24, ID 1)" % path, file=sys.stderr)
            return 1
        if not names_common_controls_6(manifest):
            print("%s: its manifest names no common controls 6 dependency" % path, file=sys.stderr)
            return 1
        return 0
    except (Malformed, ET.ParseError, struct.error) as e:
        print("%s: unreadable: %s" % (path, e), file=sys.stderr)
        return 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
