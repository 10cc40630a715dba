#!/usr/bin/env python3
"""How long a local process that holds the loopback listener's slots delays a new dock page.

Starts the headless dorivo with one tool and opens HOLDERS connections to it (32 fill every slot,
more wait in the system's backlog), each sending a head that never ends and opening a new one as
soon as the server drops it. Meanwhile, every 0.2 s for SECONDS, a new connection asks for the
dock page, and another opens the tool's event stream. Prints the wait of each (connect to the
answer's status line): median, 99th percentile and worst, and how many holders were dropped.

Usage: bench/local_holders.py DIST_DIR [HOLDERS] [SECONDS]   (DIST_DIR: a staged dist/linux)
"""
import json
import math
import os
import pathlib
import random
import shutil
import socket
import string
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "support"))
import rawhttp  # noqa: E402
from rawhttp import free_port  # noqa: E402

TOOL = "board"


def percentile(values, share):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(len(ordered) * share) - 1)]


def spread(values):
    return "median %.3f s, p99 %.3f s, worst %.3f s over %d" % (
        percentile(values, 0.5), percentile(values, 0.99), max(values), len(values))


def main():
    dist = os.path.abspath(sys.argv[1])
    holders = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    work = tempfile.mkdtemp(prefix="dorivo-holders-")
    program = None
    stopping = threading.Event()
    threads = []
    dropped = [0]
    try:
        data = os.path.join(work, "data")
        tools = os.path.join(work, "tools")
        os.makedirs(os.path.join(tools, TOOL, "public"))
        os.makedirs(data)
        with open(os.path.join(tools, TOOL, "tool.json"), "w", encoding="utf-8") as f:
            json.dump({"id": TOOL, "name": "board", "version": "1", "dock": "/dock.html",
                       "view": "/view.html", "howto": []}, f)
        for page in ("dock.html", "view.html"):
            with open(os.path.join(tools, TOOL, "public", page), "w") as f:
                f.write("<!doctype html><title>%s</title>" % page)
        port = free_port()
        key = "".join(random.choice(string.ascii_lowercase + "234567") for _ in range(16))
        with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 1, "key": key, "port": port, "lanPort": free_port(),
                       "tools": {TOOL: {"enabled": True}}, "keys": {}}, f)
        program = subprocess.Popen([os.path.join(dist, "dorivo"), "--data-dir", data, "--tools-dir", tools],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tool = "%s-%s.localhost:%d" % (TOOL, key, port)
        deadline = time.monotonic() + 10
        while True:
            try:
                rawhttp.exchange(port, tool, "GET", "/dock.html", timeout=5)
                break
            except OSError:
                if time.monotonic() > deadline or program.poll() is not None:
                    raise SystemExit("dorivo did not start")
                time.sleep(0.02)

        def hold():
            while not stopping.is_set():
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=1.0) as sock:
                        sock.sendall(b"GET /dock.html HTTP/1.1\r\n")
                        while not stopping.is_set():
                            try:
                                if not sock.recv(4096):
                                    break
                            except socket.timeout:
                                continue
                        dropped[0] += 1
                except OSError:
                    time.sleep(0.01)

        for _ in range(holders):
            thread = threading.Thread(target=hold, daemon=True)
            thread.start()
            threads.append(thread)
        time.sleep(1.0)

        def first_line(request):
            began = time.monotonic()
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
                    sock.sendall(request)
                    status, _, _, _ = rawhttp.read_head(sock)
                    return time.monotonic() - began if status == 200 else float("inf")
            except (OSError, rawhttp.Failure):
                return float("inf")

        page = ("GET /dock.html HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % tool).encode()
        stream = ("GET /__vaskel/events HTTP/1.1\r\nHost: %s\r\n\r\n" % tool).encode()
        pages, streams = [], []
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            pages.append(first_line(page))
            streams.append(first_line(stream))
            time.sleep(0.2)
        print("%d local holders of unfinished heads: dock page %s; event stream %s; %d holders dropped"
              % (holders, spread(pages), spread(streams), dropped[0]))
    finally:
        stopping.set()
        for thread in threads:
            thread.join()
        if program is not None:
            program.terminate()
            program.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
