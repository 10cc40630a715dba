#!/usr/bin/env python3
"""Builds Dorivo's two downloads from a staged dist/windows folder:

  Dorivo-<version>-setup.exe     the per-user installer (installer/dorivo.nsi, Debian's makensis)
  Dorivo-<version>-portable.zip  the same files in a top folder Dorivo/, to run from anywhere, and
                                 beside Dorivo.exe the marker portable.txt, which makes that copy
                                 keep its settings in Dorivo/data and start with Windows on a Run
                                 value of its own, apart from an installed copy

The version comes from the folder's app.json and the installer's file list from the folder itself,
so neither can go stale. The zip is reproducible: entries in sorted order, one time stamp for all
(SOURCE_DATE_EPOCH, else the last commit's time), fixed attributes. Each output is written under a
temporary name and renamed into place, so a failed run never leaves half a file.

Usage: package.py [--dist dist/windows] [--out dist/packages] [--icon dorivo.ico] [--zip-only]
Prints the path of each file it made.
"""
import argparse
import json
import os
import re
import runpy
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
# Files the installer and the zip must hold, or the folder was not staged by a full build.
REQUIRED = ("Dorivo.exe", "app.json", "start/start.html", "pair/pair.html", "lib/v1/dorivo.js")
# Only the zip holds it: an installed copy with it would keep its settings in Program files.
PORTABLE_MARKER = "portable.txt"
PORTABLE_TEXT = (
    "このファイルがあるあいだ、このフォルダーの Dorivo はポータブル版として動きます。\r\n"
    "設定はこのフォルダーの data に置き、PC の起動と一緒に起動するかどうかも、"
    "パソコンに入れた Dorivo とは別に持ちます。設定の窓の題名には「ポータブル版」と出ます。\r\n"
    "このファイルを消すと、パソコンに入れた Dorivo と同じ設定（%APPDATA%\\Dorivo）を使います。\r\n"
).encode("utf-8")


class PackageError(Exception):
    pass


def staged_files(dist):
    """Relative paths (with '/') of every file in the staged folder, sorted; folders beside them."""
    files, folders = [], []
    for top, dirs, names in os.walk(dist):
        dirs.sort()
        relative = os.path.relpath(top, dist).replace(os.sep, "/")
        if relative != ".":
            folders.append(relative)
        for name in sorted(names):
            path = os.path.join(top, name)
            if os.path.islink(path) or not os.path.isfile(path):
                raise PackageError("%s: only plain files can be packaged" % path)
            files.append(name if relative == "." else relative + "/" + name)
    for name in REQUIRED:
        if name not in files:
            raise PackageError("%s has no %s: build the windows preset first" % (dist, name))
    if PORTABLE_MARKER in files:
        raise PackageError("%s holds %s: the installer would make an installed copy portable" % (dist, PORTABLE_MARKER))
    return sorted(files), folders


def read_version(dist):
    try:
        with open(os.path.join(dist, "app.json"), encoding="utf-8") as f:
            version = json.load(f)["version"]
    except (OSError, ValueError, KeyError, TypeError) as error:
        raise PackageError("%s/app.json: no version (%s)" % (dist, error))
    # The version record of Windows files has four numbers below 65536.
    if not isinstance(version, str) or not re.fullmatch(r"\d{1,5}(\.\d{1,5}){0,3}", version) or \
            any(int(part) > 65535 for part in version.split(".")):
        raise PackageError("%s/app.json: version %r is not like 1.2.3" % (dist, version))
    return version


def source_time():
    """The one time stamp of the zip's entries."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", REPO, "log", "-1", "--format=%ct"], capture_output=True,
                             text=True, timeout=30)
        if out.returncode == 0 and out.stdout.strip():
            return int(out.stdout.strip())
    except (OSError, ValueError, subprocess.TimeoutExpired):
        pass
    return int(time.time())


def write_zip(dist, files, folders, target):
    stamp = time.gmtime(max(source_time(), 315532800))[:6]  # zip cannot go before 1980
    with tempfile.NamedTemporaryFile(dir=os.path.dirname(target), prefix=".zip-", delete=False) as temp:
        pass
    try:
        with zipfile.ZipFile(temp.name, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
            entries = [(folder + "/", None) for folder in [""] + folders] + [(name, name) for name in files] + \
                [(PORTABLE_MARKER, PORTABLE_MARKER)]
            for entry, source in sorted(entries):
                info = zipfile.ZipInfo("Dorivo/" + entry if entry != "/" else "Dorivo/", stamp)
                info.create_system = 3  # Unix attributes, so unzip keeps plain permissions
                if source is None:
                    info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
                    archive.writestr(info, b"")
                else:
                    info.external_attr = (stat.S_IFREG | 0o644) << 16
                    info.compress_type = zipfile.ZIP_DEFLATED
                    if source == PORTABLE_MARKER:
                        archive.writestr(info, PORTABLE_TEXT)
                        continue
                    with open(os.path.join(dist, source), "rb") as f:
                        archive.writestr(info, f.read())
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temp.name, 0o666 & ~umask)
        os.replace(temp.name, target)
    finally:
        if os.path.exists(temp.name):
            os.unlink(temp.name)


def nsis_text(text):
    """A value for a double-quoted NSIS string: $ and " are its only special characters there."""
    return text.replace("$", "$$").replace('"', '$\\"')


def write_lists(path, version, files, folders):
    """The generated include: version defines and the two file lists of installer/dorivo.nsi."""
    version4 = ".".join((version.split(".") + ["0", "0", "0"])[:4])
    lines = ["; Made by scripts/package.py from the staged folder; do not edit.",
             '!define DORIVO_VERSION "%s"' % version,
             '!define DORIVO_VERSION4 "%s"' % version4,
             "!macro DORIVO_INSTALL_FILES"]
    current = None
    for name in files:
        folder = os.path.dirname(name)
        if folder != current:
            below = "\\" + nsis_text(folder.replace("/", "\\")) if folder else ""
            lines.append('  SetOutPath "$INSTDIR%s"' % below)
            current = folder
        # makensis runs in the staged folder (-NOCD), so the sources are relative paths.
        lines.append('  File "%s"' % nsis_text(name))
    lines.append('  SetOutPath "$INSTDIR"')
    lines.append("!macroend")
    lines.append("!macro DORIVO_REMOVE_FILES")
    for name in files:
        lines.append('  Delete "$INSTDIR\\%s"' % nsis_text(name.replace("/", "\\")))
    # Deepest folders first; RMDir without /r leaves a folder that still holds the user's own files.
    for folder in sorted(folders, key=lambda f: (-f.count("/"), f)):
        lines.append('  RMDir "$INSTDIR\\%s"' % nsis_text(folder.replace("/", "\\")))
    lines.append("!macroend")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def find_icon(explicit, work):
    if explicit:
        return os.path.abspath(explicit)
    built = os.path.join(REPO, "build", "windows", "resources", "dorivo.ico")
    if os.path.isfile(built):
        return built
    drawn = os.path.join(work, "dorivo.ico")
    subprocess.run([sys.executable, os.path.join(REPO, "scripts", "build-icon.py"), drawn], check=True)
    return drawn


def write_side_picture(path):
    """The picture on the left of the welcome and finish pages (164 x 314, the size those pages
    were laid out for): Dorivo's icon, drawn by scripts/build-icon.py, on a pale panel, as a
    24-bit BMP, the one format NSIS takes for it."""
    render = runpy.run_path(os.path.join(REPO, "scripts", "build-icon.py"))["render"]
    width, height, size, top = 164, 314, 112, 48
    left = (width - size) // 2
    drawn = render(size)
    stride = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in reversed(range(height)):  # bottom-up
        row = bytearray()
        for x in range(width):
            # A panel that brightens downwards, from a light blue to white.
            shade = y / (height - 1)
            back = (round(226 + 29 * shade), round(236 + 19 * shade), 255)
            r, g, b = back
            if top <= y < top + size and left <= x < left + size:
                fr, fg, fb, fa = drawn[y - top][x - left]
                r, g, b = (round((f * fa + c * (255 - fa)) / 255) for f, c in ((fr, r), (fg, g), (fb, b)))
            row += bytes((b, g, r))
        pixels += row + bytes(stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + bytes(pixels))


def write_installer(dist, version, files, folders, target, icon):
    makensis = shutil.which("makensis")
    if not makensis:
        raise PackageError("makensis is missing (Debian package nsis; scripts/install-deps.sh)")
    work = tempfile.mkdtemp(prefix="dorivo-package-")
    temp = os.path.join(os.path.dirname(target), ".setup-%d.exe" % os.getpid())
    try:
        lists = os.path.join(work, "files.nsh")
        write_lists(lists, version, files, folders)
        side = os.path.join(work, "side.bmp")
        write_side_picture(side)
        command = [makensis, "-V2", "-NOCD", "-INPUTCHARSET", "UTF8",
                   "-DDORIVO_LISTS=" + lists, "-DDORIVO_OUT=" + temp,
                   "-DDORIVO_ICON=" + find_icon(icon, work), "-DDORIVO_SIDE=" + side,
                   os.path.join(REPO, "installer", "dorivo.nsi")]
        done = subprocess.run(command, cwd=dist, capture_output=True, text=True, errors="replace")
        if done.returncode != 0 or not os.path.isfile(temp):
            raise PackageError("makensis failed:\n" + done.stdout + done.stderr)
        os.replace(temp, target)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if os.path.exists(temp):
            os.unlink(temp)


def main():
    parser = argparse.ArgumentParser(description="Builds Dorivo's installer and portable zip.")
    parser.add_argument("--dist", default=os.path.join(REPO, "dist", "windows"))
    parser.add_argument("--out", default=os.path.join(REPO, "dist", "packages"))
    parser.add_argument("--icon", help="the installer's icon (default: the build's dorivo.ico)")
    parser.add_argument("--zip-only", action="store_true")
    args = parser.parse_args()
    dist = os.path.abspath(args.dist)
    try:
        if not os.path.isdir(dist):
            raise PackageError("%s: no such folder; build the windows preset first" % dist)
        files, folders = staged_files(dist)
        version = read_version(dist)
        os.makedirs(args.out, exist_ok=True)
        portable = os.path.join(os.path.abspath(args.out), "Dorivo-%s-portable.zip" % version)
        write_zip(dist, files, folders, portable)
        print(portable)
        if not args.zip_only:
            setup = os.path.join(os.path.abspath(args.out), "Dorivo-%s-setup.exe" % version)
            write_installer(dist, version, files, folders, setup, args.icon)
            print(setup)
    except (PackageError, OSError, subprocess.CalledProcessError) as error:
        print("package.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
