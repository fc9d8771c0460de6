#!/usr/bin/env python3
"""Builds the Windows installer: one .msi holding quellbrook.exe and quellbrook-cli.exe in
Program Files, a Start-menu shortcut to the window, and the entry that uninstalls it all.

The database is written as Windows Installer text tables (.idt) and put together by msibuild
(Debian's msitools); the files travel inside it in one MSZIP cabinet written here, since nothing on
the build machine writes cabinets. Every identifier is derived from the product's name and version,
so the same build gives the same codes and a new version a new product code.
"""

import argparse
import array
import functools
import hashlib
import operator
import os
import struct
import subprocess
import sys
import tempfile
import uuid
import zlib

# Cabinet data blocks hold at most 32 KiB before compression (the cabinet format's limit).
BLOCK = 32768
# Program Files, not "Program Files (x86)": the programs are 64-bit.
COMPONENT_64BIT = 256
FILE_COMPRESSED = 16384
SHORTCUT_SHOW_NORMAL = 1


def guid(namespace, *parts):
    return "{" + str(uuid.uuid5(namespace, "/".join(parts))).upper() + "}"


def cabinet_checksum(data, seed=0):
    """The cabinet format's checksum: the XOR of the little-endian 32-bit words, the last few
    bytes taken in reverse order."""
    whole = len(data) // 4 * 4
    words = array.array("I", data[:whole])
    if sys.byteorder != "little":
        words.byteswap()
    checksum = functools.reduce(operator.xor, words, seed)
    tail = 0
    for byte in data[whole:]:
        tail = (tail << 8) | byte
    return checksum ^ tail


def mszip_cabinet(files):
    """An MSZIP cabinet of one folder holding files, given as (name in cabinet, bytes)."""
    stream = b"".join(data for _, data in files)
    blocks = []
    for start in range(0, max(len(stream), 1), BLOCK):
        raw = stream[start:start + BLOCK]
        # Each block a complete deflate stream of its own: readers keep the previous block as
        # history, but nothing obliges a writer to refer to it.
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = b"CK" + packer.compress(raw) + packer.flush()
        sizes = struct.pack("<HH", len(packed), len(raw))
        blocks.append(struct.pack("<I", cabinet_checksum(sizes, cabinet_checksum(packed))) + sizes + packed)

    entries = []
    offset = 0
    for name, data in files:
        # 1 January 2026, 00:00: the date field's epoch is 1980; the same build gives the same bytes.
        entries.append(struct.pack("<IIHHHH", len(data), offset, 0, (46 << 9) | (1 << 5) | 1, 0, 0x20) +
                       name.encode("ascii") + b"\0")
        offset += len(data)

    header_size, folder_size = 36, 8
    files_at = header_size + folder_size
    data_at = files_at + sum(len(entry) for entry in entries)
    total = data_at + sum(len(block) for block in blocks)
    header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, total, 0, files_at, 0, 3, 1, 1, len(files), 0, 0, 0)
    folder = struct.pack("<IHH", data_at, len(blocks), 1)
    return header + folder + b"".join(entries) + b"".join(blocks)


def idt(columns, types, key, rows):
    """One table in the installer's text format: names, types, then the table and its key."""
    table, *key_columns = key
    for row in rows:
        for cell in row:
            if any(c in str(cell) for c in "\t\r\n") or not str(cell).isascii():
                raise ValueError(f"{table}: {cell!r} cannot be written as a plain table cell")
    lines = ["\t".join(columns), "\t".join(types), "\t".join([table, *key_columns])]
    lines += ["\t".join(str(cell) for cell in row) for row in rows]
    return table, "\r\n".join(lines) + "\r\n"


def msi_version(version):
    """Windows Installer compares three fields: major (0-255), minor (0-255) and build (0-65535)."""
    fields = [int(part) for part in version.split(".")]
    fields += [0] * (3 - len(fields))
    major, minor, build = fields[:3]
    if not (0 <= major <= 255 and 0 <= minor <= 255 and 0 <= build <= 65535):
        raise ValueError(f"{version} is no installer version")
    return f"{major}.{minor}.{build}"


def tables(args, window_size, cli_size):
    version = msi_version(args.version)
    namespace = uuid.uuid5(uuid.NAMESPACE_DNS, f"{args.name}.{args.company}".lower())
    # The upgrade code stays for every version: it is how Windows knows two versions are one product.
    upgrade_code = guid(namespace, "upgrade")
    product_code = guid(namespace, "product", version)

    directory = [
        ("TARGETDIR", "", "SourceDir"),
        ("ProgramFiles64Folder", "TARGETDIR", "."),
        ("INSTALLDIR", "ProgramFiles64Folder", f"{args.name.lower()[:8]}|{args.name}"),
        ("ProgramMenuFolder", "TARGETDIR", "."),
    ]
    # One component per program, each keyed by its file; the shortcut belongs to the window's.
    component = [
        ("Window", guid(namespace, "component", "window"), "INSTALLDIR", COMPONENT_64BIT, "", "WindowExe"),
        ("CommandLine", guid(namespace, "component", "cli"), "INSTALLDIR", COMPONENT_64BIT, "", "CliExe"),
    ]
    files = [
        ("WindowExe", "Window", "quellbr.exe|quellbrook.exe", window_size, args.file_version, "", FILE_COMPRESSED, 1),
        ("CliExe", "CommandLine", "quellb~1.exe|quellbrook-cli.exe", cli_size, args.file_version, "",
         FILE_COMPRESSED, 2),
    ]
    properties = [
        ("ProductName", args.name),
        ("Manufacturer", args.company),
        ("ProductVersion", version),
        ("ProductCode", product_code),
        ("UpgradeCode", upgrade_code),
        ("ProductLanguage", "2052"),
        # For every user of the machine, into Program Files.
        ("ALLUSERS", "1"),
        ("ARPURLINFOABOUT", args.site),
        ("ARPNOMODIFY", "1"),
        ("ARPNOREPAIR", "1"),
    ]
    execute = [
        ("CostInitialize", 800), ("FileCost", 900), ("CostFinalize", 1000), ("InstallValidate", 1400),
        ("InstallInitialize", 1500), ("ProcessComponents", 1600), ("UnpublishFeatures", 1800),
        ("RemoveShortcuts", 3200), ("RemoveFiles", 3500), ("InstallFiles", 4000), ("CreateShortcuts", 4500),
        ("RegisterUser", 6000), ("RegisterProduct", 6100), ("PublishFeatures", 6300), ("PublishProduct", 6400),
        ("InstallFinalize", 6600),
    ]
    ui = [("CostInitialize", 800), ("FileCost", 900), ("CostFinalize", 1000), ("ExecuteAction", 1300)]
    return product_code, [
        idt(["Directory", "Directory_Parent", "DefaultDir"], ["s72", "S72", "l255"], ["Directory", "Directory"],
            directory),
        idt(["Component", "ComponentId", "Directory_", "Attributes", "Condition", "KeyPath"],
            ["s72", "S38", "s72", "i2", "S255", "S72"], ["Component", "Component"], component),
        idt(["File", "Component_", "FileName", "FileSize", "Version", "Language", "Attributes", "Sequence"],
            ["s72", "s72", "l255", "i4", "S72", "S20", "I2", "i2"], ["File", "File"], files),
        idt(["Feature", "Feature_Parent", "Title", "Description", "Display", "Level", "Directory_", "Attributes"],
            ["s38", "S38", "L64", "L255", "I2", "i2", "S72", "i2"], ["Feature", "Feature"],
            [("Program", "", args.name, "", 1, 1, "INSTALLDIR", 0)]),
        idt(["Feature_", "Component_"], ["s38", "s72"], ["FeatureComponents", "Feature_", "Component_"],
            [("Program", "Window"), ("Program", "CommandLine")]),
        idt(["DiskId", "LastSequence", "DiskPrompt", "Cabinet", "VolumeLabel", "Source"],
            ["i2", "i2", "L64", "S255", "S32", "S72"], ["Media", "DiskId"],
            [(1, len(files), "", "#program.cab", "", "")]),
        idt(["Shortcut", "Directory_", "Name", "Component_", "Target", "Arguments", "Description", "Hotkey",
             "Icon_", "IconIndex", "ShowCmd", "WkDir"],
            ["s72", "s72", "l128", "s72", "s72", "S255", "L255", "I2", "S72", "I2", "I2", "S72"],
            ["Shortcut", "Shortcut"],
            [("WindowShortcut", "ProgramMenuFolder", f"quellbr|{args.name}", "Window", "[#WindowExe]", "",
              args.name, "", "", "", SHORTCUT_SHOW_NORMAL, "INSTALLDIR")]),
        idt(["Property", "Value"], ["s72", "l0"], ["Property", "Property"], properties),
        idt(["Action", "Condition", "Sequence"], ["s72", "S255", "I2"], ["InstallExecuteSequence", "Action"],
            [(action, "", sequence) for action, sequence in execute]),
        idt(["Action", "Condition", "Sequence"], ["s72", "S255", "I2"], ["InstallUISequence", "Action"],
            [(action, "", sequence) for action, sequence in ui]),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", required=True)
    parser.add_argument("--window", required=True, help="quellbrook.exe")
    parser.add_argument("--cli", required=True, help="quellbrook-cli.exe")
    parser.add_argument("--name", required=True)
    parser.add_argument("--company", required=True)
    parser.add_argument("--version", required=True, help="the version the installer carries")
    parser.add_argument("--file-version", required=True, help="the programs' file version")
    parser.add_argument("--site", required=True)
    args = parser.parse_args()

    with open(args.window, "rb") as f:
        window = f.read()
    with open(args.cli, "rb") as f:
        cli = f.read()
    product_code, database = tables(args, len(window), len(cli))
    # The package code names this very file: a rebuilt package with other bytes is another package.
    package_code = guid(uuid.NAMESPACE_OID, hashlib.sha256(window + cli).hexdigest(), product_code)

    output = os.path.abspath(args.output)
    with tempfile.TemporaryDirectory() as work:
        for table, text in database:
            with open(os.path.join(work, table + ".idt"), "w", encoding="ascii", newline="") as f:
                f.write(text)
        cabinet = os.path.join(work, "program.cab")
        with open(cabinet, "wb") as f:
            f.write(mszip_cabinet([("WindowExe", window), ("CliExe", cli)]))
        if os.path.exists(output):
            os.remove(output)
        # x64: the package installs 64-bit components; 2052: simplified Chinese, the window's language.
        # msibuild takes one step per run.
        subprocess.run(["msibuild", output, "-s", args.name, args.company, "x64;2052", package_code], check=True)
        for table, _ in database:
            subprocess.run(["msibuild", output, "-i", os.path.join(work, table + ".idt")], check=True)
        subprocess.run(["msibuild", output, "-a", "program.cab", cabinet], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
