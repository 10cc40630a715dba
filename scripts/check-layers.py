#!/usr/bin/env python3
"""Keeps Dorivo's source folders in layers.

Each folder may include only folders of a lower layer, plus the few sideways edges in ALLOWED;
only platform/ and files named *_win32.* or *_posix.* may include a system header (anything
that is not the C++ standard library). Test, fuzz and benchmark sources are held to the system
header rule too, and a test folder to the layer of the folder it tests.

Usage: check-layers.py [--list] [SOURCE_ROOT]
  --list  also prints the folder graph: each folder with the folders it includes.
Exits 1 and names each offending include when the layers are broken.
"""
import os
import re
import sys

# Bottom to top.
LAYERS = [
    ["platform"],
    ["text", "qr"],
    ["config"],
    ["http"],
    ["hub"],
    ["relay"],  # the Hub holds it through hub/relay_link.h
    ["api", "settings_ui"],
    ["app"],
]
# Includes between folders of the same layer that are part of the design.
ALLOWED = set()
# Folders outside the layers whose sources are still checked for system headers; a test folder
# tests/<folder>/ stands where <folder> stands.
OUTSIDE = ["tests", "fuzz", "bench"]

STANDARD = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes
climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal
cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution
expected filesystem format forward_list fstream functional future initializer_list iomanip ios
iosfwd iostream istream iterator latch limits list locale map memory memory_resource mutex new
numbers numeric optional ostream queue random ranges ratio regex scoped_allocator semaphore set
shared_mutex source_location span sstream stack stdexcept stop_token streambuf string string_view
syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set
utility valarray variant vector version
""".split())
# Libraries the tests and benchmarks are built with; not system headers.
LIBRARIES = ("gtest/", "gmock/", "benchmark/")

RANK = {folder: rank for rank, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def is_platform_file(relative):
    name = os.path.basename(relative)
    stem = os.path.splitext(name)[0]
    return (relative.split("/")[0] == "platform" or stem.endswith("_win32") or
            stem.endswith("_posix"))


def owning_folder(parts):
    """The layered folder a source stands for: its own, or the one a test folder mirrors."""
    if parts[0] in RANK:
        return parts[0]
    if parts[0] == "tests" and len(parts) > 2 and parts[1] in RANK:
        return parts[1]
    return None


def main(argv):
    show = "--list" in argv
    args = [a for a in argv if a != "--list"]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    graph = {}
    for top in sorted(set(RANK) | set(OUTSIDE)):
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for folder, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                parts = relative.split("/")
                owner = owning_folder(parts)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for kind, target in INCLUDE.findall(text):
                    if kind == "<":
                        if (target in STANDARD or target.startswith(LIBRARIES) or
                                is_platform_file(relative)):
                            continue
                        faults.append("%s: system header <%s> outside platform/ and the "
                                      "*_win32 / *_posix files" % (relative, target))
                        continue
                    dest = target.split("/")[0]
                    if "/" not in target or dest not in RANK or owner is None or dest == owner:
                        continue
                    if parts[0] in RANK:
                        graph.setdefault(owner, set()).add(dest)
                    if RANK[dest] < RANK[owner] or (owner, dest) in ALLOWED:
                        continue
                    way = "up" if RANK[dest] > RANK[owner] else "sideways"
                    faults.append('%s: includes "%s", %s from %s/ to %s/' %
                                  (relative, target, way, owner, dest))
    if show:
        for rank, layer in enumerate(LAYERS):
            for folder in layer:
                if os.path.isdir(os.path.join(root, folder)):
                    below = " ".join(sorted(graph.get(folder, ()), key=lambda d: (RANK[d], d)))
                    print("%d %-12s -> %s" % (rank, folder, below or "(nothing)"))
    for fault in faults:
        print("layers: " + fault)
    if faults:
        print("layers: %d include(s) break the folder order" % len(faults))
        return 1
    if not show:
        print("layers: every include goes down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
