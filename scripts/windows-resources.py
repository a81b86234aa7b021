#!/usr/bin/env python3
"""Prints the version resource and the manifest of a Windows program, read from its file.

    scripts/windows-resources.py PROGRAM.exe

One line per field ("fixed FileVersion 1.1.0.0", "string FileDescription ..."), then the
manifest's supported systems, its longPathAware and activeCodePage settings and its execution
level. scripts/test-windows.sh compares them with what the programs should carry.
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_VERSION = 16
RT_MANIFEST = 24


def resources(image):
    """{type: data of its first entry} from the PE file's resource section."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        sys.exit("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", image, directories + 2 * 8)[0]
    table = optional + optional_size
    for i in range(sections):
        _, size, rva, raw_size, raw = struct.unpack_from("<8sIIII", image, table + 40 * i)
        if rva <= rsrc_rva < rva + max(size, raw_size):
            base = raw + rsrc_rva - rva
            break
    else:
        sys.exit("no resource section")

    def entries(offset):
        named, numbered = struct.unpack_from("<12xHH", image, base + offset)
        for k in range(named + numbered):
            name, value = struct.unpack_from("<II", image, base + offset + 16 + 8 * k)
            yield name, value

    def first_leaf(value):
        while value & 0x80000000:
            value = next(entries(value & 0x7FFFFFFF))[1]
        data_rva, size = struct.unpack_from("<II", image, base + value)
        start = raw + data_rva - rva
        return image[start:start + size]

    return {name: first_leaf(value) for name, value in entries(0)}


def version_fields(block):
    """The fixed file and product versions and the strings of a VS_VERSIONINFO block."""
    fields = []

    def walk(offset, end):
        while offset + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, offset)
            if length == 0:
                break
            key_end = offset + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[offset + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if key == "VS_VERSION_INFO" and value_length >= 52:
                ms, ls, pms, pls = struct.unpack_from("<8xIIII", block, value)
                for name, high, low in (("FileVersion", ms, ls), ("ProductVersion", pms, pls)):
                    fields.append("fixed %s %d.%d.%d.%d" % (
                        name, high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF))
                walk((value + value_length + 3) & ~3, offset + length)
            elif kind == 1 and value_length > 0 and key not in ("StringFileInfo",):
                text = block[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
                fields.append("string %s %s" % (key, text))
            else:
                walk((value + (value_length if kind == 0 else 2 * value_length) + 3) & ~3,
                     offset + length)
            offset = (offset + length + 3) & ~3

    walk(0, len(block))
    return fields


def manifest_fields(text):
    root = ElementTree.fromstring(text)
    fields = []
    for element in root.iter():
        tag = element.tag.split("}")[-1]
        if tag == "supportedOS":
            fields.append("manifest supportedOS " + element.get("Id"))
        elif tag in ("longPathAware", "activeCodePage"):
            fields.append("manifest %s %s" % (tag, element.text))
        elif tag == "requestedExecutionLevel":
            fields.append("manifest requestedExecutionLevel " + element.get("level"))
    return fields


def main():
    with open(sys.argv[1], "rb") as program:
        found = resources(program.read())
    if RT_VERSION not in found or RT_MANIFEST not in found:
        sys.exit("%s: no version resource or no manifest" % sys.argv[1])
    for line in version_fields(found[RT_VERSION]) + manifest_fields(found[RT_MANIFEST]):
        print(line)


main()
