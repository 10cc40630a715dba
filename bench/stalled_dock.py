#!/usr/bin/env python3
"""How long a dock page that stops reading holds up the iPad's messages to the dock that reads.

Starts the headless dorivo (test hooks, a relay session on 127.0.0.1), pairs an iPad, opens one
dock stream that is read and one that never is. Every 40 ms the iPad makes a 32 KiB message. With
--sequential it sends as the page library does: one POST at a time, and what was made meanwhile
leaves together with the next one; otherwise each message is a POST of its own at once. The unread dock's buffers fill
after some megabytes, and the delivery that finds them full waits there for its 5 s; once the
server gives that dock up, a new unread dock is opened, for three rounds. Prints the wait of every
message from when it was made to its arrival at the dock that reads: median, 99th
percentile and worst, and how many were turned away (503) or never arrived.

Usage: bench/stalled_dock.py DIST_DIR [ROUNDS] [--sequential]   (DIST_DIR: a staged dist/linux)

With --slow-reader [SECONDS] it measures a page that reads, but slowly, instead: a dock and an
overlay that read, and a third page of the tool that reads 16 KiB every 0.5 s (and, cut off,
comes back 5 s later as a browser does). The page channel and the iPad each make an 8 KiB
message every 40 ms and send as the page library does: two POSTs on their way, and what was made
meanwhile leaves together with the next one. Prints the wait of every message from when it was
made to its arrival at the dock and at the overlay (median, 99th percentile, worst, how many
after 5 s), and how often the slow page was cut. Default 60 s.
"""
import json
import os
import pathlib
import random
import re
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

sequential = "--sequential" in sys.argv
slow_reader = "--slow-reader" in sys.argv
positional = [a for a in sys.argv[1:] if not a.startswith("--")]
dist = os.path.abspath(positional[0])
rounds = int(positional[1]) if len(positional) > 1 else (60 if slow_reader else 3)
MESSAGE_BYTES = 32 * 1024
EVERY_S = 0.04
TOOL = "board"


def exchange(port, host, method, path, headers, body=b""):
    return rawhttp.exchange(port, host, method, path, headers, body, timeout=30)


def open_stream(port, host, rcvbuf=None):
    sock = socket.socket()
    if rcvbuf:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.connect(("127.0.0.1", port))
    sock.sendall(("GET /__vaskel/events HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode())
    return sock


def main():
    work = tempfile.mkdtemp(prefix="dorivo-stalled-")
    program = None
    try:
        data = os.path.join(work, "data")
        tools = os.path.join(work, "tools")
        os.makedirs(os.path.join(tools, TOOL, "public"))
        os.makedirs(data)
        with open(os.path.join(tools, TOOL, "tool.json"), "w", encoding="utf-8") as f:
            json.dump({"id": TOOL, "name": "board", "version": "1", "dock": "/dock.html", "view": "/view.html",
                       "ipad": "/ipad.html", "howto": []}, f)
        for page in ("dock.html", "view.html", "ipad.html"):
            with open(os.path.join(tools, TOOL, "public", page), "w") as f:
                f.write("<!doctype html><title>%s</title>" % page)
        port = free_port()
        key = "".join(random.choice(string.ascii_lowercase + "234567") for _ in range(16))
        with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 1, "key": key, "port": port, "lanPort": free_port(),
                       "tools": {TOOL: {"enabled": True}}, "keys": {}}, f)
        program = subprocess.Popen([os.path.join(dist, "dorivo"), "--test-hooks", "--data-dir", data,
                                    "--tools-dir", tools], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        app = "app-%s.localhost:%d" % (key, port)
        tool = "%s-%s.localhost:%d" % (TOOL, key, port)
        deadline = time.monotonic() + 10
        while True:
            try:
                status, _, answer = exchange(port, app, "POST", "/api/test/ipad",
                                             {"Origin": "http://" + app, "Content-Type": "application/json"},
                                             json.dumps({"on": True, "tool": TOOL, "ip": "127.0.0.1"}).encode())
                break
            except OSError:
                if time.monotonic() > deadline or program.poll() is not None:
                    raise SystemExit("dorivo did not start")
                time.sleep(0.02)
        if status != 200:
            raise SystemExit("no relay session: %d %r" % (status, answer))
        session = json.loads(answer)
        lan = "127.0.0.1:%d" % session["port"]
        status, head, _ = exchange(session["port"], lan, "POST", "/__vaskel/pair",
                                   {"Origin": "http://" + lan, "Content-Type": "application/json"},
                                   json.dumps({"code": session["code"]}).encode())
        cookie = re.search(r"vl_pair=([0-9a-f]+)", head)
        if status != 200 or not cookie:
            raise SystemExit("pairing failed: %d" % status)
        relay_headers = {"Origin": "http://" + lan, "Content-Type": "application/json",
                         "Cookie": "vl_pair=" + cookie.group(1)}

        if slow_reader:
            return measure_slow_reader(port, tool, session["port"], lan, relay_headers, rounds)

        sent_at = {}
        arrived_at = {}
        answers = {}
        lock = threading.Lock()
        reading = open_stream(port, tool)
        stop = threading.Event()

        def drain():
            buffer = b""
            pattern = re.compile(rb"m(\d+) ")
            while True:
                try:
                    piece = reading.recv(1 << 20)
                except OSError:
                    return
                if not piece:
                    return
                now = time.monotonic()
                buffer += piece
                # Only the head of each event is searched; the rest is padding.
                while True:
                    end = buffer.find(b"\n\n")
                    if end < 0:
                        break
                    head = buffer[:min(end, 4096)]
                    with lock:
                        for match in pattern.finditer(head):
                            arrived_at.setdefault(int(match.group(1)), now)
                    buffer = buffer[end + 2:]

        made = []  # indexes made and not yet sent (sequential)
        wake = threading.Condition(lock)

        def send(index):
            body = ("m%d " % index).encode().ljust(MESSAGE_BYTES, b"x")
            try:
                status, _, _ = exchange(session["port"], lan, "POST", "/__vaskel/relay", relay_headers, body)
            except (OSError, rawhttp.Failure):
                status = 0
            with lock:
                answers[index] = status

        def sender():
            while True:
                with wake:
                    while not made and not stop.is_set():
                        wake.wait()
                    if not made:
                        return
                    batch = list(made)
                    made.clear()
                body = b"".join(("m%d " % i).encode() for i in batch).ljust(MESSAGE_BYTES, b"x")
                try:
                    status, _, _ = exchange(session["port"], lan, "POST", "/__vaskel/relay", relay_headers, body)
                except (OSError, rawhttp.Failure):
                    status = 0
                with lock:
                    for i in batch:
                        answers[i] = status

        def make(index):
            with wake:
                sent_at[index] = time.monotonic()
                if sequential:
                    made.append(index)
                    wake.notify_all()
            if not sequential:
                thread = threading.Thread(target=send, args=(index,), daemon=True)
                thread.start()
                senders.append(thread)

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        senders = []
        if sequential:
            senders.append(threading.Thread(target=sender, daemon=True))
            senders[0].start()
        index = 0
        for _ in range(rounds):
            stalled = open_stream(port, tool, rcvbuf=4096)
            time.sleep(0.2)
            round_end = time.monotonic() + 30
            while time.monotonic() < round_end:
                make(index)
                index += 1
                time.sleep(EVERY_S)
                # Given up by the server: the stalled dock's connection was reset or shut down.
                stalled.setblocking(False)
                try:
                    peek = stalled.recv(1, socket.MSG_PEEK)
                    gone = peek == b""
                except BlockingIOError:
                    gone = False
                except OSError:
                    gone = True
                stalled.setblocking(True)
                if gone:
                    break
            # A few more messages after the round, to see the stream run freely again.
            for _ in range(25):
                make(index)
                index += 1
                time.sleep(EVERY_S)
            stalled.close()
        time.sleep(1.0)
        with wake:
            stop.set()
            wake.notify_all()
        for thread in senders:
            thread.join(20)
        time.sleep(0.5)
        reading.close()

        waits = sorted(arrived_at[i] - sent_at[i] for i in arrived_at if i in sent_at)
        turned_away = sum(1 for s in answers.values() if s == 503)
        lost = index - len(waits)

        def at(fraction):
            return waits[min(len(waits) - 1, int(fraction * len(waits)))] * 1000

        print("stalled dock, %s: %d messages of %d KiB made every %d ms over %d rounds; load average %.1f" %
              ("one POST at a time" if sequential else "a POST each", index, MESSAGE_BYTES // 1024,
               EVERY_S * 1000, rounds, os.getloadavg()[0]))
        print("wait at the reading dock: median %.1f ms, p99 %.1f ms, worst %.1f ms; turned away %d, never arrived %d" %
              (at(0.5), at(0.99), waits[-1] * 1000, turned_away, lost))
    finally:
        if program is not None:
            program.terminate()
            program.wait()
        shutil.rmtree(work, ignore_errors=True)


def measure_slow_reader(port, tool, lan_port, lan, relay_headers, seconds):
    made_at = {}   # message name -> when made
    arrived = {"dock": {}, "overlay": {}}
    lock = threading.Lock()
    stop = threading.Event()
    cuts = [0]
    pattern = re.compile(rb"([cr]\d+) ")

    def read(name, sock, slow):
        buffer = b""
        while not stop.is_set():
            try:
                piece = sock.recv(16384 if slow else 1 << 20)
            except OSError:
                return False
            if not piece:
                return False
            if slow:
                time.sleep(0.5)
                continue
            now = time.monotonic()
            buffer += piece
            while True:
                end = buffer.find(b"\n\n")
                if end < 0:
                    break
                with lock:
                    for match in pattern.finditer(buffer[:end]):
                        arrived[name].setdefault(match.group(1).decode(), now)
                buffer = buffer[end + 2:]
        return True

    def slow_page():
        while not stop.is_set():
            sock = open_stream(port, tool)
            sock.settimeout(2)
            while not stop.is_set():
                try:
                    if not sock.recv(16384):
                        break
                except socket.timeout:
                    continue
                except OSError:
                    break
                time.sleep(0.5)
            sock.close()
            if stop.is_set():
                return
            cuts[0] += 1
            stop.wait(5.0)  # the retry line's advice

    readers = [threading.Thread(target=read, args=(name, open_stream(port, tool), False), daemon=True)
               for name in ("dock", "overlay")]
    for thread in readers:
        thread.start()
    time.sleep(0.3)
    threading.Thread(target=slow_page, daemon=True).start()

    class Sender:
        """The page library's way: two POSTs on their way, the rest leaves with the next one."""

        def __init__(self, prefix, post, limit):
            self.prefix, self.post, self.limit = prefix, post, limit
            self.made, self.on_way, self.wake = [], 0, threading.Condition()

        def make(self, index):
            name = "%s%d" % (self.prefix, index)
            with self.wake:
                made_at[name] = time.monotonic()
                self.made.append(name)
                self.wake.notify_all()

        def run(self):
            while True:
                with self.wake:
                    while (not self.made or self.on_way >= 2) and not stop.is_set():
                        self.wake.wait(0.1)
                    if stop.is_set():
                        return
                    batch = self.made[:self.limit]
                    del self.made[:self.limit]
                    self.on_way += 1
                threading.Thread(target=self.send, args=(batch,), daemon=True).start()

        def send(self, batch):
            body = b"".join(("%s " % name).encode().ljust(MESSAGE_BYTES // 4, b"x") for name in batch)
            try:
                self.post(body)
            except (OSError, rawhttp.Failure):
                pass
            with self.wake:
                self.on_way -= 1
                self.wake.notify_all()

    channel_headers = {"Origin": "http://" + tool, "Content-Type": "application/json"}
    senders = [
        Sender("c", lambda body: exchange(port, tool, "POST", "/__vaskel/channel", channel_headers, body), 8),
        Sender("r", lambda body: exchange(lan_port, lan, "POST", "/__vaskel/relay", relay_headers, body), 1000),
    ]
    for sender in senders:
        threading.Thread(target=sender.run, daemon=True).start()
    begin = time.monotonic()
    index = 0
    while time.monotonic() - begin < seconds:
        for sender in senders:
            sender.make(index)
        index += 1
        time.sleep(EVERY_S)
    time.sleep(6)
    stop.set()
    for name in ("dock", "overlay"):
        with lock:
            waits = sorted(arrived[name][m] - made_at[m] for m in arrived[name] if m in made_at)
        late = sum(1 for w in waits if w > 5)

        def at(fraction):
            return waits[min(len(waits) - 1, int(fraction * len(waits)))] * 1000

        print("slow page, %s: %d of %d messages arrived; wait median %.1f ms, p99 %.1f ms, worst %.1f ms, "
              "%d later than 5 s" % (name, len(waits), len(made_at), at(0.5), at(0.99), waits[-1] * 1000, late))
    print("the slow page was cut %d times in %d s; load average %.1f" % (cuts[0], seconds, os.getloadavg()[0]))


main()
