#!/usr/bin/env python3
"""Links Wine's UI fonts to Noto Sans CJK JP in a Wine prefix, so that Japanese text is drawn.

The fonts Wine draws menus, message boxes and dialogs with (its own Tahoma, and the faces that
MS Shell Dlg and the like stand for) have no Japanese glyphs, so a prefix as wineboot makes it shows
every Japanese menu item and label as empty boxes, even with a Japanese font on the machine. Wine
takes a face's missing glyphs from the fonts that FontLink\\SystemLink lists for that face, and it
finds the machine's fonts through fontconfig (Debian's fonts-noto-cjk), so one registry value per
face is all it takes: nothing is copied into the prefix. Each Wine process reads the links when it
starts, so they must be in place before the program is.

Usage: wine-fonts.py PREFIX          adds the links unless the prefix's registry on disk has them
                                     (one `wine reg import`, a second or two); PREFIX is made
                                     (wineboot done), its server may be running
       wine-fonts.py --check PREFIX  exits 1 and says what is missing unless the prefix's registry
                                     on disk has the links and lists the font file (run it once the
                                     prefix's server has ended: the server writes the registry then)
Environment: WINE (default /usr/lib/wine/wine64).
"""
import os
import subprocess
import sys
import tempfile

FONT_FILE = "NotoSansCJK-Regular.ttc"
LINK = FONT_FILE + ",Noto Sans CJK JP"
# The faces Windows programs get their UI text in: Wine's menu, message and caption font
# (MS Shell Dlg, which Wine substitutes with Tahoma), the dialog faces and the newer Segoe UI; and
# the Japanese faces that Japanese programs name, which Wine lacks and whose own links (made by
# wineboot) point at Windows files that are not there. The System font links to whatever Tahoma
# links to.
FACES = ("Tahoma", "Segoe UI", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif",
         "MS UI Gothic", "Meiryo UI", "Meiryo", "Yu Gothic UI", "MS Gothic", "MS PGothic")
LINK_KEY = r"Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink"
FONTS_KEYS = (r"Software\Microsoft\Windows NT\CurrentVersion\Fonts",
              r"Software\Microsoft\Windows\CurrentVersion\Fonts")


def read_values(prefix, key):
    """The values of `key` in the prefix's system.reg, as {name: data text as stored}. Wine writes
    a key as `[Path\\\\With\\\\Doubled\\\\Backslashes] stamp` and then `"name"=data` lines."""
    header = "[" + key.replace("\\", "\\\\") + "]"
    values = {}
    inside = False
    try:
        with open(os.path.join(prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("["):
                    if inside:
                        break
                    inside = line.split("] ", 1)[0] + "]" == header
                elif inside and line.startswith('"') and '"=' in line:
                    name, data = line.rstrip("\n").split('"=', 1)
                    values[name[1:].lower()] = data
    except OSError:
        pass
    return values


def missing_links(prefix):
    values = read_values(prefix, LINK_KEY)
    # Wine stores a one-string REG_MULTI_SZ as str(7):"text\0" (the list's last NUL is implied).
    wanted = 'str(7):"%s\\0"' % LINK
    return [face for face in FACES if values.get(face.lower()) != wanted]


def font_listed(prefix):
    """Whether Wine found the font file when it made the prefix: it lists every font it loads from
    the machine under the Fonts keys, by its Z: path."""
    for key in FONTS_KEYS:
        for data in read_values(prefix, key).values():
            if data.strip('"').replace("\\\\", "\\").rsplit("\\", 1)[-1].lower() == FONT_FILE.lower():
                return True
    return False


def reg_file():
    """A .reg file that sets every link. REG_MULTI_SZ has no text form in .reg files: hex(7) is its
    UTF-16 strings, each ended by a NUL, and one more NUL ending the list. The file itself must be
    UTF-16 too: reg.exe takes a file without the byte order mark for a REGEDIT4 one and widens
    every byte of hex(7) data into a character of its own."""
    data = (LINK + "\0\0").encode("utf-16-le")
    lines = ["Windows Registry Editor Version 5.00", "", "[HKEY_LOCAL_MACHINE\\" + LINK_KEY + "]"]
    for face in FACES:
        lines.append('"%s"=hex(7):%s' % (face, ",".join("%02x" % b for b in data)))
    return "\r\n".join(lines) + "\r\n"


def link(prefix):
    if not missing_links(prefix):
        return 0
    wine = os.environ.get("WINE", "/usr/lib/wine/wine64")
    environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    with tempfile.TemporaryDirectory(prefix="dorivo-wine-fonts.") as folder:
        path = os.path.join(folder, "fontlink.reg")
        with open(path, "wb") as f:
            f.write(b"\xff\xfe" + reg_file().encode("utf-16-le"))
        # reg.exe reads the file through drive Z:, which Wine maps to the Unix root.
        result = subprocess.run([wine, "reg", "import", "Z:" + path.replace("/", "\\")],
                                env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, text=True, errors="replace")
    if result.returncode != 0:
        sys.stderr.write("wine-fonts: reg import failed in %s (exit %d): %s\n"
                         % (prefix, result.returncode, result.stdout.strip()))
        return 1
    return 0


def check(prefix):
    faults = ["%s has no link to %s" % (face, LINK) for face in missing_links(prefix)]
    if not font_listed(prefix):
        faults.append("Wine did not find %s on this machine (Debian's fonts-noto-cjk brings it; "
                      "scripts/install-deps.sh installs it)" % FONT_FILE)
    for fault in faults:
        sys.stderr.write("wine-fonts: %s: %s\n" % (prefix, fault))
    return 1 if faults else 0


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "--check":
        return check(arguments[1])
    if len(arguments) == 1 and not arguments[0].startswith("-"):
        # Wine takes only an absolute WINEPREFIX.
        return link(os.path.abspath(arguments[0]))
    sys.stderr.write("usage: wine-fonts.py [--check] PREFIX\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
