#!/usr/bin/env python3
"""Checks a built Dorivo.exe as a file, without running it: an x64 GUI program that imports no DLL
beyond the system's (everything else linked statically), icon group 1 with the nine sizes as
32-bit images that carry real alpha, the manifest's settings and the version record 0.1.2.0.

Usage: check_resources.py Dorivo.exe        (exit 0 when everything holds; one line per fault)
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = {16, 20, 24, 32, 40, 48, 64, 128, 256}
VERSION = "0.1.2.0"
# DLLs that every Windows 10 installation has; anything else would have to ship beside the exe.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "advapi32.dll", "ws2_32.dll",
    "bcrypt.dll", "iphlpapi.dll", "comctl32.dll", "ole32.dll", "msvcrt.dll", "shlwapi.dll",
    "ntdll.dll", "comdlg32.dll", "uxtheme.dll", "dwmapi.dll", "shcore.dll", "oleaut32.dll",
}


class Faults(list):
    def check(self, condition, text):
        if not condition:
            self.append(text)
        return condition


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic != 0x20B:
            raise ValueError("not a PE32+ (64-bit) image")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            vsize, vaddr, rsize, raddr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((vaddr, max(vsize, rsize), raddr))

    def offset(self, rva):
        for vaddr, size, raddr in self.sections:
            if vaddr <= rva < vaddr + size:
                return raddr + rva - vaddr
        raise ValueError("address 0x%x is in no section" % rva)

    def cstring(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        rva, size = self.directories[1]
        names = []
        if not size:
            return names
        at = self.offset(rva)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, at)
            if not any(entry):
                return names
            names.append(self.cstring(entry[3]))
            at += 20

    def resources(self):
        """Gives {type: {id: bytes}} for numbered resources (the first language of each)."""
        rva, size = self.directories[2]
        if not size:
            return {}
        base = self.offset(rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                yield name, target

        found = {}
        for kind, kind_dir in entries(0):
            if kind & 0x80000000 or not kind_dir & 0x80000000:
                continue
            for ident, ident_dir in entries(kind_dir & 0x7FFFFFFF):
                if ident & 0x80000000 or not ident_dir & 0x80000000:
                    continue
                for _, leaf in entries(ident_dir & 0x7FFFFFFF):
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(data_rva)
                    found.setdefault(kind, {})[ident] = self.data[at:at + data_size]
                    break
        return found


def check_icon_image(faults, size, image):
    where = "icon image %d px" % size
    if image[:8] == b"\x89PNG\r\n\x1a\n":
        width, height, depth, colour = struct.unpack_from(">IIBB", image, 16)
        faults.check((width, height) == (size, size), "%s: PNG is %dx%d" % (where, width, height))
        faults.check((depth, colour) == (8, 6), "%s: PNG is not 8-bit RGBA" % where)
        return
    header, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", image, 0)
    if not faults.check(header == 40, "%s: not a BITMAPINFOHEADER" % where):
        return
    faults.check((width, height) == (size, 2 * size), "%s: bitmap is %dx%d" % (where, width, height // 2))
    if not faults.check(bits == 32 and compression == 0, "%s: %d bits per pixel" % (where, bits)):
        return
    pixels = image[40:40 + size * size * 4]
    faults.check(len(pixels) == size * size * 4, "%s: pixel data cut short" % where)
    alpha = set(pixels[3::4])
    # A real alpha channel: transparent corners, an opaque inside, and soft edges in between.
    faults.check(0 in alpha and 255 in alpha and len(alpha) > 2, "%s: alpha channel not used" % where)


def check_icons(faults, resources):
    groups = resources.get(RT_GROUP_ICON, {})
    if not faults.check(1 in groups, "icon group 1 is missing"):
        return
    group = groups[1]
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    faults.check((reserved, kind) == (0, 1), "icon group 1: bad header")
    sizes = []
    for i in range(count):
        width, height, _, _, planes, bits, length, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        size = width or 256
        sizes.append(size)
        faults.check(width == height, "icon group 1: entry %d is not square" % i)
        faults.check(bits == 32, "icon group 1: %d px entry has %d bits per pixel" % (size, bits))
        image = resources.get(RT_ICON, {}).get(ident)
        if faults.check(image is not None, "icon group 1: image %d (%d px) is missing" % (ident, size)):
            faults.check(len(image) == length, "icon group 1: %d px image has the wrong length" % size)
            check_icon_image(faults, size, image)
    faults.check(sorted(sizes) == sorted(ICON_SIZES),
                 "icon group 1 sizes are %s, expected %s" % (sorted(sizes), sorted(ICON_SIZES)))


def check_manifest(faults, resources):
    text = resources.get(RT_MANIFEST, {}).get(1)
    if not faults.check(text is not None, "manifest 1 is missing"):
        return
    try:
        root = ET.fromstring(text)
    except ET.ParseError as error:
        faults.append("manifest is not well-formed XML: %s" % error)
        return

    def local(tag):
        return tag.rsplit("}", 1)[-1]

    elements = list(root.iter())
    common = [e for e in elements if local(e.tag) == "assemblyIdentity"
              and e.get("name") == "Microsoft.Windows.Common-Controls"]
    faults.check(len(common) == 1 and common[0].get("version") == "6.0.0.0"
                 and common[0].get("publicKeyToken") == "6595b64144ccf1df",
                 "manifest: no dependency on common controls 6.0.0.0")
    levels = [e.get("level") for e in elements if local(e.tag) == "requestedExecutionLevel"]
    faults.check(levels == ["asInvoker"], "manifest: execution level is %s, expected asInvoker" % levels)
    awareness = [e.text or "" for e in elements if local(e.tag) == "dpiAwareness"]
    faults.check(len(awareness) == 1 and awareness[0].split(",")[0].strip() == "PerMonitorV2",
                 "manifest: dpiAwareness does not ask for PerMonitorV2 first")
    aware = [(e.text or "").strip() for e in elements if local(e.tag) == "dpiAware"]
    faults.check(aware == ["true/pm"], "manifest: dpiAware fallback is not true/pm")
    systems = [e.get("Id") for e in elements if local(e.tag) == "supportedOS"]
    faults.check("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in systems, "manifest: Windows 10 not a supported OS")


def version_blocks(data, at, end):
    """Walks the nested VS_VERSIONINFO blocks: yields (key, value bytes, children start, end)."""
    while at + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        if length == 0:
            return
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + value_size]
        children = (value_at + value_size + 3) & ~3
        yield key, kind, value, children, at + length
        at = (at + length + 3) & ~3


def check_version(faults, resources):
    data = resources.get(RT_VERSION, {}).get(1)
    if not faults.check(data is not None, "version record 1 is missing"):
        return
    top = list(version_blocks(data, 0, len(data)))
    if not faults.check(len(top) == 1 and top[0][0] == "VS_VERSION_INFO", "version record: bad root"):
        return
    _, _, fixed, children, end = top[0]
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed, 0)
    faults.check(signature == 0xFEEF04BD, "version record: no fixed file info")
    faults.check((file_ms, file_ls) == (0x00000001, 0x00020000), "version record: FILEVERSION is not 0,1,2,0")
    faults.check((product_ms, product_ls) == (0x00000001, 0x00020000),
                 "version record: PRODUCTVERSION is not 0,1,2,0")
    strings, translations = version_strings(data, children, end)
    faults.check(translations == [(0x0411, 1200)], "version record: translation is %s" % translations)
    expected = {"CompanyName": "Dorivo", "FileVersion": VERSION, "ProductName": "Dorivo",
                "ProductVersion": VERSION, "OriginalFilename": "Dorivo.exe"}
    for name, value in expected.items():
        got = strings.get(("041104b0", name))
        faults.check(got == value, "version record: %s is %r, expected %r" % (name, got, value))
    faults.check(bool(strings.get(("041104b0", "FileDescription"))), "version record: no FileDescription")


def version_strings(data, children=None, end=None):
    """The string tables of a version record as {(table, name): text}, and its translations.
    Without `children`, `data` is the whole record."""
    if children is None:
        _, _, _, children, end = next(version_blocks(data, 0, len(data)))
    strings, translations = {}, []
    for key, _, _, start, stop in version_blocks(data, children, end):
        if key == "StringFileInfo":
            for table, _, _, table_start, table_stop in version_blocks(data, start, stop):
                for name, _, value, _, _ in version_blocks(data, table_start, table_stop):
                    strings[(table.lower(), name)] = value.decode("utf-16-le").rstrip("\0")
        elif key == "VarFileInfo":
            for name, _, value, _, _ in version_blocks(data, start, stop):
                if name == "Translation":
                    translations += [struct.unpack_from("<HH", value, i) for i in range(0, len(value), 4)]
    return strings, translations


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: check_resources.py Dorivo.exe\n")
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    faults = Faults()
    try:
        pe = PeFile(data)
        faults.check(pe.machine == 0x8664, "not an x64 program")
        faults.check(pe.subsystem == 2, "not a GUI-subsystem program (subsystem %d)" % pe.subsystem)
        foreign = [name for name in pe.imported_dlls() if name.lower() not in SYSTEM_DLLS
                   and not name.lower().startswith("api-ms-win-")]
        faults.check(not foreign, "imports DLLs that a user's PC may lack: %s" % ", ".join(foreign))
        resources = pe.resources()
        check_icons(faults, resources)
        check_manifest(faults, resources)
        check_version(faults, resources)
    except (ValueError, struct.error, IndexError) as error:
        faults.append("unreadable executable: %s" % error)
    for fault in faults:
        print("FAIL: " + fault)
    if faults:
        return 1
    print("resources ok: icon group 1 (9 sizes, 32-bit), manifest, version %s, GUI, static" % VERSION)
    return 0


if __name__ == "__main__":
    sys.exit(main())
