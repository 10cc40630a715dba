#!/usr/bin/env python3
"""Start-up time of the headless dorivo with a damaged settings.json that must be salvaged.

Usage: bench/salvage_start.py [program folder, default dist/linux] [rounds, default 3]

The program folder is one the build makes (dorivo, app.json, pair, start, lib). Each round lays
out a fresh data folder and an empty tools folder in a temporary directory and times, from the
process's start to its first address line on standard output (the server listening):

  small     a valid settings.json: the ordinary start, for scale;
  members   a settings.json of just under 1 MiB holding its key and port and about 130,000
            distinct members the program does not know ("abc":0, eight bytes each), so that the
            strict reader refuses it and the forgiving one reads every member;
  tools     the same members inside "tools" as entries of tool ids, each {"enabled": 1}: every
            one is read, refused and named in the notice.

It prints the median and the slowest round of each, in seconds. Every file keeps a port of its own
(free when the round starts) so that the runs never meet another program's port.
"""
import os
import shutil
import signal
import socket
import statistics
import string
import subprocess
import sys
import tempfile
import time

KEY = "abcdefghijklmnop"
LIMIT = 1024 * 1024
ALPHABET = string.ascii_lowercase + string.digits


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def names(count, width):
    """`count` distinct names of `width` characters."""
    out = []
    for n in range(count):
        name = ""
        for _ in range(width):
            n, digit = divmod(n, len(ALPHABET))
            name += ALPHABET[digit]
        out.append(name)
    return out


def settings_text(kind, port):
    head = '{"version": 1, "key": "%s", "port": %d, ' % (KEY, port)
    if kind == "small":
        return head + '"tools": {}, "keys": {}}\n'
    if kind == "members":
        members = ['"%s":0,' % name for name in names(130000, 3)]
        body = "".join(members)
        text = head + body + '"tools": {}}\n'
    else:
        entries = ['"%s":{"enabled":1},' % name for name in names(52000, 3)]
        text = head + '"tools": {' + "".join(entries) + "}}\n"
    assert len(text.encode()) <= LIMIT, len(text)
    return text


def one_start(program, kind):
    with tempfile.TemporaryDirectory(prefix="dorivo-salvage-") as temp:
        data = os.path.join(temp, "data")
        tools = os.path.join(temp, "tools")
        os.makedirs(data)
        os.makedirs(tools)
        port = free_port()
        with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as out:
            out.write(settings_text(kind, port))
        started = time.monotonic()
        process = subprocess.Popen(
            [os.path.join(program, "dorivo"), "--data-dir", data, "--tools-dir", tools, "--console"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            for line in process.stdout:
                if "http://127.0.0.1:%d/" % port in line:
                    return time.monotonic() - started
            raise RuntimeError("dorivo ended without listening: " + process.stderr.read())
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=30)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "dist", "linux")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    if not os.path.exists(os.path.join(program, "dorivo")):
        sys.exit("no dorivo in %s: build the linux preset first" % program)
    print("program: %s, %d rounds, load average %s" % (program, rounds, os.getloadavg()))
    for kind in ("small", "members", "tools"):
        times = [one_start(program, kind) for _ in range(rounds)]
        print("%-8s median %.3f s  slowest %.3f s" % (kind, statistics.median(times), max(times)))


if __name__ == "__main__":
    main()
