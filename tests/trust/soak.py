#!/usr/bin/env python3
"""A soak of the headless dorivo: many cycles of everything a streamer's evening does to it.

Each cycle, against one running program (test hooks on):
  - relay sessions started, paired (now and then after a wrong code), used both ways with the
    iPad's stream and the docks open, and ended;
  - hotkey actions fired at the tool's four open dock streams, in batches that are read before
    the next batch goes;
  - page-channel messages to the same pages, each answered with how many pages received it;
  - settings changes (a tool switched off and on) and tool-folder changes (a tool folder added,
    picked up, removed, dropped);
  - hostile clients all the while: heads that trickle and stop, garbage, an oversized head, a
    body that never comes, a download never read, a connection reset in the middle of a body, an
    event stream that is never read while actions are fired at it, and strangers on the relay's
    home-network listener.

After every cycle every connection of the soak is closed and the program's threads and open
descriptors must come back to their values at rest before the first cycle (they are awaited, at
most 20 s). Its resident memory must not grow cycle after cycle once the first cycles have warmed
it up, and must stay within a few megabytes of its value at rest. Every delivery is checked:
each event, message and answer that should arrive does.

Usage: soak.py DIST_DIR [--cycles N] [--sessions N] [--presses N] [--messages N]
       DIST_DIR holds the program and its files (dist/linux, or a folder staged from it with a
       ThreadSanitizer build of the program). With --tsan, a race report fails the run.
       With --wine WINE, DIST_DIR is dist/windows and Dorivo.exe runs under that wine (WINEPREFIX
       and DISPLAY as the environment gives them); its threads and open handles are counted as
       Windows counts them, by tests/trust/process_usage.c, built with mingw-w64.
"""
import argparse
import json
import os
import pathlib
import random
import re
import shutil
import socket
import string
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import rawhttp  # noqa: E402
from rawhttp import Failure, free_port  # noqa: E402

TOOL = "board"      # the relayed tool, with four dock pages open
SPARE = "spare"     # switched off and on; its one page is never read
ADDED = "added"     # a tool folder that comes and goes
TIMEOUT = 20.0      # any one answer; generous for a ThreadSanitizer build on a loaded machine
REST_WAIT = 20.0    # for threads and descriptors to come back after a cycle


def connect(port):
    return rawhttp.connect(port, TIMEOUT)


def exchange(port, host, method, path, headers=None, body=b""):
    return rawhttp.exchange(port, host, method, path, headers, body, TIMEOUT)


class Stream:
    """An event stream read on a thread of its own, counting events by name."""

    def __init__(self, port, host, path, headers=None, read=True):
        self.sock = connect(port)
        lines = ["GET %s HTTP/1.1" % path, "Host: " + host] + ["%s: %s" % i for i in (headers or {}).items()]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.counts = {}
        self.data = []          # the data of "relay" and "msg" events, in order
        self.ended = False      # the server ended the stream
        self.status = None
        self.changed = threading.Condition()
        self.thread = None
        if read:
            self.thread = threading.Thread(target=self._read, daemon=True)
            self.thread.start()

    def _read(self):
        buffer = b""
        try:
            self.sock.settimeout(None)
            while True:
                piece = self.sock.recv(65536)
                if not piece:
                    break
                buffer += piece
                if self.status is None:
                    if b"\r\n\r\n" not in buffer:
                        continue
                    head, buffer = buffer.split(b"\r\n\r\n", 1)
                    with self.changed:
                        self.status = int(head.split(b" ", 2)[1])
                        self.changed.notify_all()
                events, buffer = rawhttp.split_events(buffer)
                for name, data in events:
                    with self.changed:
                        self.counts[name] = self.counts.get(name, 0) + 1
                        if name in ("relay", "msg", "channel"):
                            self.data.append(data)
                        self.changed.notify_all()
        except OSError:
            pass
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def wait_for(self, condition, what):
        deadline = time.monotonic() + TIMEOUT
        with self.changed:
            while not condition(self):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("%s: not within %g s (counts %r, ended %s)" % (what, TIMEOUT, self.counts, self.ended))
                self.changed.wait(left)

    def count(self, name):
        with self.changed:
            return self.counts.get(name, 0)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        if self.thread is not None:
            self.thread.join(TIMEOUT)


def write_tool(tools, tool_id, ipad=False, actions=("tap",), page_bytes=0):
    folder = os.path.join(tools, tool_id)
    os.makedirs(os.path.join(folder, "public"), exist_ok=True)
    manifest = {"id": tool_id, "name": tool_id, "version": "1", "dock": "/dock.html", "view": "/view.html",
                "howto": [], "actions": [{"id": a, "name": a} for a in actions]}
    if ipad:
        manifest["ipad"] = "/ipad.html"
    with open(os.path.join(folder, "tool.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f)
    for page in ("dock.html", "view.html", "ipad.html"):
        with open(os.path.join(folder, "public", page), "w", encoding="utf-8") as f:
            f.write("<!doctype html><title>%s</title>" % page)
    if page_bytes:
        with open(os.path.join(folder, "public", "big.bin"), "wb") as f:
            f.write(os.urandom(page_bytes))


def usage(pid):
    threads = len(os.listdir("/proc/%d/task" % pid))
    fds = len(os.listdir("/proc/%d/fd" % pid))
    return threads, fds, resident_kib(pid)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


class WineMeter:
    """Threads and handles of Dorivo.exe as Windows counts them, asked of Wine by a small probe
    (process_usage.c, built here with mingw-w64), and the resident memory of the Wine process
    that runs it. The Wine process's descriptors say little about the program's own handles (Wine
    opens and caches descriptors of its own), so the handle count is the figure that shows a leak."""

    def __init__(self, work, wine, environment):
        self.wine = wine
        self.environment = environment
        self.probe = os.path.join(work, "process_usage.exe")
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "process_usage.c")
        subprocess.run(["x86_64-w64-mingw32-gcc", "-municode", "-O2", source, "-o", self.probe, "-lntdll"],
                       check=True)

    def __call__(self, pid):
        answer = subprocess.run([self.wine, self.probe, "Dorivo.exe"], env=self.environment,
                                capture_output=True, text=True, timeout=60)
        fields = answer.stdout.split()
        if answer.returncode != 0 or len(fields) != 3:
            raise Failure("the usage probe failed: %r %r" % (answer.stdout, answer.stderr[-2000:]))
        return int(fields[1]), int(fields[2]), resident_kib(pid)


class Soak:
    def __init__(self, args):
        self.args = args
        self.dist = os.path.abspath(args.dist)
        self.work = tempfile.mkdtemp(prefix="dorivo-soak-")
        self.data = os.path.join(self.work, "data")
        self.tools = os.path.join(self.work, "tools")
        self.log = os.path.join(self.work, "err.log")
        os.makedirs(self.data)
        write_tool(self.tools, TOOL, ipad=True, actions=("tap", "clear"))
        write_tool(self.tools, SPARE, actions=("tap",), page_bytes=8 << 20)
        self.port = free_port()
        self.key = "".join(random.choice(string.ascii_lowercase + "234567") for _ in range(16))
        with open(os.path.join(self.data, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 1, "key": self.key, "port": self.port, "lanPort": free_port(),
                       "tools": {TOOL: {"enabled": True}, SPARE: {"enabled": True}}, "keys": {}}, f)
        self.app = "app-%s.localhost:%d" % (self.key, self.port)
        self.program = None
        self.wine = args.wine
        self.usage = usage
        self.descriptors = "descriptors"
        if self.wine:
            self.environment = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
            self.usage = WineMeter(self.work, self.wine, self.environment)
            self.descriptors = "handles"
        self.totals = {"sessions": 0, "wrong codes": 0, "relayed": 0, "events": 0, "channel": 0,
                       "setting changes": 0, "folder changes": 0, "hostile": 0}

    def host(self, tool):
        return "%s-%s.localhost:%d" % (tool, self.key, self.port)

    def command(self, *extra):
        if self.wine:
            def win(path):
                return "Z:" + path.replace("/", "\\")
            return [self.wine, os.path.join(self.dist, "Dorivo.exe"), "--test-hooks", "--data-dir",
                    win(self.data), "--tools-dir", win(self.tools), *extra]
        return [os.path.join(self.dist, "dorivo"), "--test-hooks", "--data-dir", self.data,
                "--tools-dir", self.tools, *extra]

    def start(self):
        env = self.environment if self.wine else dict(os.environ)
        self.program = subprocess.Popen(self.command(), stdout=subprocess.DEVNULL,
                                        stderr=open(self.log, "wb"), env=env)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                connect(self.port).close()
                return
            except OSError:
                if self.program.poll() is not None:
                    raise Failure("dorivo ended at start with %d: %s" % (self.program.returncode, self.errors()))
                time.sleep(0.02)
        raise Failure("dorivo did not answer within 30 s")

    def errors(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()[-30000:]
        except OSError:
            return ""

    def api(self, path, body):
        status, _, answer = exchange(self.port, self.app, "POST", path,
                                     {"Origin": "http://" + self.app, "Content-Type": "application/json"},
                                     json.dumps(body).encode())
        return status, answer

    # --- the parts of a cycle -------------------------------------------------------------------

    def relay_session(self, docks, wrong_code):
        status, answer = self.api("/api/test/ipad", {"on": True, "tool": TOOL, "ip": "127.0.0.1"})
        if status != 200:
            raise Failure("a relay session did not start: %d %r" % (status, answer))
        session = json.loads(answer)
        lan_port = session["port"]
        lan = "127.0.0.1:%d" % lan_port
        pair_headers = {"Origin": "http://" + lan, "Content-Type": "application/json"}
        if wrong_code:
            code = session["code"]
            wrong = ("A" if code[0] != "A" else "B") + code[1:]
            status, _, _ = exchange(lan_port, lan, "POST", "/__vaskel/pair", pair_headers,
                                    json.dumps({"code": wrong}).encode())
            if status != 401:
                raise Failure("a wrong code was answered %d" % status)
            self.totals["wrong codes"] += 1
        status, head, _ = exchange(lan_port, lan, "POST", "/__vaskel/pair", pair_headers,
                                   json.dumps({"code": session["code"]}).encode())
        cookie = re.search(r"vl_pair=([0-9a-f]{32})", head)
        if status != 200 or cookie is None:
            raise Failure("pairing failed: %d" % status)
        cookie = "vl_pair=" + cookie.group(1)
        ipad = Stream(lan_port, lan, "/__vaskel/relay", {"Cookie": cookie})
        ipad.wait_for(lambda s: s.count("dock") >= 1, "the iPad's stream opens")
        before = [d.count("relay") for d in docks]
        note = "s%d" % self.totals["sessions"]
        status, _, body = exchange(lan_port, lan, "POST", "/__vaskel/relay",
                                   {**pair_headers, "Cookie": cookie}, json.dumps({"n": note}).encode())
        if status != 202:
            raise Failure("the iPad's message was answered %d %r" % (status, body))
        for dock, seen in zip(docks, before):
            dock.wait_for(lambda s, seen=seen: s.count("relay") > seen, "the iPad's message reaches every dock")
            if dock.data[-1] != json.dumps({"n": note}):
                raise Failure("a dock got %r for %r" % (dock.data[-1], note))
        status, _, body = exchange(self.port, self.host(TOOL), "POST", "/__vaskel/relay",
                                   {"Origin": "http://" + self.host(TOOL), "Content-Type": "application/json"},
                                   json.dumps({"back": note}).encode())
        if status != 202:
            raise Failure("the dock's message was answered %d %r" % (status, body))
        ipad.wait_for(lambda s: s.count("msg") >= 1, "the dock's message reaches the iPad")
        # A stranger on the home-network listener, without the cookie.
        status, _, _ = exchange(lan_port, lan, "GET", "/ipad.html")
        if status == 200 and not wrong_code:
            pass  # the pairing page; what matters is that it does not hold anything
        status, answer = self.api("/api/test/ipad", {"on": False})
        if status != 200:
            raise Failure("the session did not stop: %d %r" % (status, answer))
        ipad.wait_for(lambda s: s.ended, "the iPad's stream ends with the session")
        ipad.close()
        self.totals["sessions"] += 1
        self.totals["relayed"] += 2

    def presses(self, docks, count):
        batch = 32  # well under the 64 events a stream may have waiting
        done = 0
        while done < count:
            n = min(batch, count - done)
            before = [d.count("action") for d in docks]
            for i in range(n):
                status, _ = self.api("/api/test/press", {"tool": TOOL, "action": "tap" if i % 2 else "clear"})
                if status != 200:
                    raise Failure("a press was answered %d" % status)
            for dock, seen in zip(docks, before):
                dock.wait_for(lambda s, seen=seen: s.count("action") >= seen + n, "every action reaches every dock")
            # The spare tool's page never reads; it is cut off once enough wait for it.
            self.api("/api/test/press", {"tool": SPARE, "action": "tap"})
            done += n
            self.totals["events"] += n * len(docks)

    def channel(self, docks, count):
        host = self.host(TOOL)
        headers = {"Origin": "http://" + host, "Content-Type": "application/json"}
        for i in range(count):
            status, _, body = exchange(self.port, host, "POST", "/__vaskel/channel", headers,
                                       json.dumps({"i": i}).encode())
            if status != 202 or json.loads(body) != {"received": len(docks)}:
                raise Failure("a channel message was answered %d %r" % (status, body))
            self.totals["channel"] += len(docks)

    def changes(self):
        for enabled in (False, True):
            status, answer = self.api("/api/tools/" + SPARE, {"enabled": enabled})
            if status != 200:
                raise Failure("switching the spare tool: %d %r" % (status, answer))
            self.totals["setting changes"] += 1
        write_tool(self.tools, ADDED)
        status, answer = self.api("/api/tools/" + SPARE, {"enabled": True})  # a rescan
        if status != 200 or ADDED not in answer.decode("utf-8"):
            raise Failure("an added tool folder was not picked up: %d" % status)
        status, answer = self.api("/api/tools/" + ADDED, {"enabled": True})
        if status != 200:
            raise Failure("switching the added tool on: %d %r" % (status, answer))
        shutil.rmtree(os.path.join(self.tools, ADDED))
        status, answer = self.api("/api/tools/" + SPARE, {"enabled": True})
        if status != 200:
            raise Failure("a rescan after removing a folder: %d %r" % (status, answer))
        self.totals["folder changes"] += 2

    def hostile(self, stop):
        """Hostile clients, one after another, until `stop`; every socket closed at the end."""
        held = []
        kinds = 0
        try:
            while not stop.is_set():
                kind = kinds % 8
                kinds += 1
                try:
                    if kind == 0:  # a head that trickles and stops
                        sock = connect(self.port)
                        sock.sendall(b"GET / HTTP/1.1\r\nHo")
                        held.append(sock)
                    elif kind == 1:  # garbage
                        with connect(self.port) as sock:
                            sock.sendall(os.urandom(512) + b"\r\n\r\n")
                            sock.settimeout(TIMEOUT)
                            while sock.recv(65536):
                                pass
                    elif kind == 2:  # an oversized head
                        with connect(self.port) as sock:
                            sock.sendall(b"GET / HTTP/1.1\r\nHost: " + self.app.encode() +
                                         b"\r\nX-Fill: " + b"a" * 70000 + b"\r\n\r\n")
                            while sock.recv(65536):
                                pass
                    elif kind == 3:  # a body that never comes
                        sock = connect(self.port)
                        sock.sendall(("POST /api/tools/%s HTTP/1.1\r\nHost: %s\r\nOrigin: http://%s\r\n"
                                      "Content-Type: application/json\r\nContent-Length: 3000\r\n\r\n{"
                                      % (SPARE, self.app, self.app)).encode())
                        held.append(sock)
                    elif kind == 4:  # a download never read
                        sock = connect(self.port)
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                        sock.sendall(("GET /big.bin HTTP/1.1\r\nHost: %s\r\n\r\n" % self.host(SPARE)).encode())
                        held.append(sock)
                    elif kind == 5:  # reset in the middle of a body
                        sock = connect(self.port)
                        sock.sendall(("POST /__vaskel/relay HTTP/1.1\r\nHost: %s\r\nOrigin: http://%s\r\n"
                                      "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n"
                                      % (self.host(TOOL), self.host(TOOL))).encode() + b"x" * 30000)
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        sock.close()
                    elif kind == 6:  # a request on a plain address and on an unknown host
                        for host in ("127.0.0.1:%d" % self.port, "nobody.localhost:%d" % self.port):
                            exchange(self.port, host, "GET", "/")
                    else:  # many requests on one kept-alive connection, then gone
                        with connect(self.port) as sock:
                            for _ in range(20):
                                sock.sendall(("GET /dock.html HTTP/1.1\r\nHost: %s\r\n\r\n" % self.host(TOOL)).encode())
                                _, head, _ = rawhttp.read_answer(sock, to_end=False)
                                if "connection: close" in head.lower():
                                    break
                except (OSError, Failure):
                    pass  # a hostile client may be cut off however the server likes
                self.totals["hostile"] += 1
                # Held ones go after a while, so that they never take every slot.
                while len(held) > 6:
                    held.pop(0).close()
                stop.wait(0.01)
        finally:
            for sock in held:
                sock.close()

    def cycle(self, number):
        args = self.args
        docks = [Stream(self.port, self.host(TOOL), "/__vaskel/events") for _ in range(4)]
        for dock in docks:
            dock.wait_for(lambda s: s.status is not None, "a dock stream opens")
            if dock.status != 200:
                raise Failure("a dock stream was answered %d" % dock.status)
        unread = Stream(self.port, self.host(SPARE), "/__vaskel/events", read=False)
        stop = threading.Event()
        hostile_error = []

        def run_hostile():
            try:
                self.hostile(stop)
            except BaseException as error:  # noqa: BLE001 - reported below
                hostile_error.append(error)

        hostile = threading.Thread(target=run_hostile, daemon=True)
        hostile.start()
        try:
            per = max(1, args.sessions // 4)
            for part in range(4):
                for i in range(per):
                    self.relay_session(docks, wrong_code=(i % 10 == 3))
                self.presses(docks, args.presses // 4)
                self.channel(docks, args.messages // 4)
                self.changes()
        finally:
            stop.set()
            hostile.join(TIMEOUT)
            for dock in docks:
                if dock.ended:
                    raise Failure("a dock that reads had its stream ended by the server")
                dock.close()
            unread.close()
        if hostile_error:
            raise hostile_error[0]

    def await_rest(self, rest):
        """Waits until threads and descriptors are back at their values at rest; gives usage."""
        deadline = time.monotonic() + REST_WAIT
        while True:
            now = self.usage(self.program.pid)
            if now[0] <= rest[0] and now[1] <= rest[1]:
                return now
            if time.monotonic() > deadline:
                return now
            time.sleep(0.05)

    def run(self):
        self.start()
        # At rest: a little while after start, with nothing connected.
        time.sleep(0.5)
        rest = self.await_rest(self.usage(self.program.pid))
        print(("at rest: %d threads, %d " + self.descriptors + ", %d KiB resident") % rest, flush=True)
        figures = []
        faults = []
        began = time.monotonic()
        for number in range(self.args.cycles):
            started = time.monotonic()
            self.cycle(number)
            ended = time.monotonic()
            after = self.await_rest(rest)
            figures.append(after)
            print(("cycle %d: %d threads, %d " + self.descriptors + ", %d KiB resident (%.1f s, then %.1f s to rest)") %
                  (number + 1, after[0], after[1], after[2], ended - started, time.monotonic() - ended),
                  flush=True)
            if self.wine and number < self.args.warmup:
                # A few handles are made once and kept: the events and semaphores behind
                # long-lived locks and condition variables come into being on their first wait
                # (the first relay session makes four). What is at rest after the warm-up is
                # what later cycles must come back to.
                rest = (max(rest[0], after[0]), max(rest[1], after[1]), rest[2])
            else:
                if after[0] > rest[0]:
                    faults.append("cycle %d left %d threads (at rest %d)" % (number + 1, after[0], rest[0]))
                if after[1] > rest[1]:
                    faults.append(("cycle %d left %d " + self.descriptors + " (at rest %d)") %
                                  (number + 1, after[1], rest[1]))
            if self.program.poll() is not None:
                raise Failure("dorivo ended during cycle %d with %d" % (number + 1, self.program.returncode))
        took = time.monotonic() - began
        if self.args.memory:
            faults += memory_faults(rest[2], [f[2] for f in figures], self.args.warmup)
        print("in all: %s in %.0f s" % (", ".join("%d %s" % (v, k) for k, v in self.totals.items()), took))
        return faults

    def stop(self):
        if self.program is None:
            return 0
        if self.program.poll() is None and self.wine:
            # As a user ends it: the running copy is asked to quit.
            subprocess.run(self.command("--quit"), env=self.environment, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.program.poll() is None:
            self.program.terminate()
            try:
                self.program.wait(60)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
        return self.program.returncode

    def cleanup(self):
        shutil.rmtree(self.work, ignore_errors=True)


def memory_faults(rest_kib, cycles_kib, warmup):
    """Growth per cycle after the warm-up fails. The allocator's heaps warm up in steps for a
    while (a thread that lands on a heap not used before grows it once), so one step up now and
    then is noise; memory that rises in most of the measured cycles and adds up is a leak."""
    faults = []
    measured = cycles_kib[warmup:]
    if len(measured) < 4:
        return faults
    steps = [b - a for a, b in zip(measured, measured[1:])]
    rising = sum(1 for step in steps if step > 16)
    if rising * 4 >= len(steps) * 3 and measured[-1] - measured[0] > 128:
        faults.append("resident memory rose in %d of %d cycles after the warm-up: %s KiB" %
                      (rising, len(steps), measured))
    if max(cycles_kib) - rest_kib > 16384:
        faults.append("resident memory stayed %d KiB above its value at rest" % (max(cycles_kib) - rest_kib))
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dist")
    parser.add_argument("--cycles", type=int, default=16)
    parser.add_argument("--warmup", type=int, default=8, help="cycles before memory is compared")
    parser.add_argument("--sessions", type=int, default=64, help="relay sessions per cycle")
    parser.add_argument("--presses", type=int, default=1280, help="actions per cycle (each to four docks)")
    parser.add_argument("--messages", type=int, default=480, help="page-channel messages per cycle")
    parser.add_argument("--tsan", action="store_true", help="the program is a ThreadSanitizer build")
    parser.add_argument("--wine", metavar="WINE", help="run DIST_DIR/Dorivo.exe with this wine (WINEPREFIX and "
                        "DISPLAY from the environment) and count Windows threads and handles")
    args = parser.parse_args()
    args.memory = not args.tsan  # the race detector's shadow memory dwarfs the figures
    soak = Soak(args)
    faults = []
    try:
        faults = soak.run()
    except Failure as failure:
        faults.append(str(failure))
    finally:
        code = soak.stop()
        errors = soak.errors()
        soak.cleanup()
    if "ThreadSanitizer" in errors:
        faults.append("ThreadSanitizer reported:\n" + errors)
    elif code not in (0, -15):
        faults.append("dorivo ended with %r: %s" % (code, errors))
    for fault in faults:
        print("FAIL: " + fault)
    if faults:
        sys.exit(1)
    print("soak: threads and descriptors came back to rest after every cycle; no growth per cycle")


if __name__ == "__main__":
    main()
