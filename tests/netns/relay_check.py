#!/usr/bin/env python3
"""The relay checks of tests/netns/run.sh, against a running headless dorivo.

Runs in the initial network namespace as root and makes each socket inside the namespace it
belongs to (the PC's for the loopback side, the iPad's for the home-network side): a socket stays
in the namespace it was made in, so one process can play the dock page and the iPad at once.
Prints each check as it passes; exits 1 at the first that fails (the later ones build on it).

Usage: relay_check.py PC_NAMESPACE IPAD_NAMESPACE PORT KEY TOOL_ID IPAD_FILE_TEXT
"""
import contextlib
import ctypes
import json
import math
import os
import pathlib
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from rawhttp import Failure, check, send_request as request  # noqa: E402
import rawhttp  # noqa: E402

CLONE_NEWNET = 0x40000000
TIMEOUT = 5.0  # seconds for any one answer; far more than a loopback or veth round trip takes
LAN_ADDRESS = "192.168.77.1"
IPAD_ADDRESS = "192.168.77.2"
STRANGER_ADDRESSES = ["192.168.77.3", "192.168.77.4", "192.168.77.5"]
MORE_STRANGERS = ["192.168.77.%d" % n for n in range(10, 30)]
# How long the paired iPad's messages and the pairing page may take at the 99th percentile while
# other devices knock without pause: well above a veth round trip and a loaded machine's hiccups,
# well below what a holder of the listener's slots could make them wait (its head limit, 5 s).
MESSAGE_P99 = 1.0
PAIRING_PAGE_P99 = 2.0
PUBLIC_ADDRESS = "203.0.113.2"
NO_LAN_MESSAGE = "家の LAN が見つかりません"

libc = ctypes.CDLL(None, use_errno=True)


def setns(fd):
    if libc.setns(fd, CLONE_NEWNET) != 0:
        code = ctypes.get_errno()
        raise OSError(code, "setns: " + os.strerror(code))


@contextlib.contextmanager
def namespace(name):
    """Runs the block with this thread in network namespace `name`."""
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    target = os.open("/run/netns/" + name, os.O_RDONLY)
    try:
        setns(target)
        try:
            yield
        finally:
            setns(own)
    finally:
        os.close(target)
        os.close(own)


def connect(ns, address, port, source=None):
    with namespace(ns):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(TIMEOUT)
    try:
        if source:
            sock.bind((source, 0))
        sock.connect((address, port))
    except BaseException:
        sock.close()
        raise
    return sock


def head_of(sock, already=b""):
    """Reads up to the end of a response head: (status, {lower name: [values]}, bytes after it)."""
    status, headers, _, rest = rawhttp.read_head(sock, already)
    return status, headers, rest


def exchange(sock, method, path, headers, body=b""):
    """One request and its whole answer (Content-Length bodies): (status, headers, body)."""
    request(sock, method, path, headers, body)
    status, answer_headers, rest = head_of(sock)
    length = int(answer_headers.get("content-length", ["0"])[0])
    while len(rest) < length:
        piece = sock.recv(65536)
        if not piece:
            break
        rest += piece
    return status, answer_headers, rest[:length]


def call(ns, address, port, method, path, headers, body=b""):
    with contextlib.closing(connect(ns, address, port)) as sock:
        return exchange(sock, method, path, headers, body)


class Stream:
    """A server-sent event stream: the head, then one event at a time."""

    def __init__(self, ns, address, port, path, headers):
        self.sock = connect(ns, address, port)
        request(self.sock, "GET", path, headers)
        self.status, self.headers, self.buffer = head_of(self.sock)

    def next_block(self):
        """The next block up to a blank line, as text; None when the stream ended."""
        while b"\n\n" not in self.buffer:
            try:
                piece = self.sock.recv(65536)
            except socket.timeout:
                raise Failure("no event within %g s" % TIMEOUT)
            if not piece:
                return None
            self.buffer += piece
        block, self.buffer = self.buffer.split(b"\n\n", 1)
        return block.decode("utf-8")

    def next_event(self):
        """The next event as (name, data), skipping comments and retry lines; None at the end."""
        while True:
            block = self.next_block()
            if block is None:
                return None
            name, data = "message", []
            for line in block.split("\n"):
                if line.startswith("event:"):
                    name = line[6:].strip()
                elif line.startswith("data:"):
                    data.append(line[5:].removeprefix(" "))
            if data:
                return name, "\n".join(data)

    def ended(self):
        """True when the server closes the stream within the time limit (events before it are read)."""
        try:
            while self.next_block() is not None:
                pass
            return True
        except (Failure, ConnectionError):
            return False

    def close(self):
        self.sock.close()


def no_bytes_then_closed(ns, source, address, port):
    """Connects from `source`; gives the bytes received before the server closed, or raises."""
    with contextlib.closing(connect(ns, address, port, source)) as sock:
        try:
            request(sock, "GET", "/", {"Host": "%s:%d" % (address, port)})
        except OSError:
            pass  # already closed: what is checked is that nothing was said
        received = b""
        while True:
            try:
                piece = sock.recv(65536)
            except ConnectionResetError:
                return received
            except socket.timeout:
                raise Failure("the connection from %s stayed open for %g s" % (source, TIMEOUT))
            if not piece:
                return received
            received += piece


def percentile(values, share):
    """The nearest-rank percentile of `values` (share 0.99 for the 99th)."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(len(ordered) * share) - 1)] if ordered else float("inf")


def spread(values):
    return "median %.3f s, p99 %.3f s, worst %.3f s over %d" % (
        percentile(values, 0.5), percentile(values, 0.99), max(values), len(values))


class Strangers:
    """Other devices of the home network knocking on the relay's listener without pause, each
    loop on a thread of its own, until stop(). Two kinds:
      lingerer: connect, GET / with the right Host, wait for the first byte of the answer, keep
                the socket 0.3 s, close, again;
      holder:   connect, send a head that never ends, wait until the server drops it, again."""

    def __init__(self, ns, address, port):
        self.ns, self.address, self.port = ns, address, port
        self.host = "%s:%d" % (address, port)
        self.stopping = threading.Event()
        self.threads = []
        self.lock = threading.Lock()
        self.answered = 0  # lingerers' connections answered and then held open
        self.dropped = 0   # holders' connections dropped by the server

    def _connect(self, source):
        sock = connect(self.ns, self.address, self.port, source)
        sock.settimeout(1.0)
        return sock

    def _lingerer(self, source):
        while not self.stopping.is_set():
            try:
                with contextlib.closing(self._connect(source)) as sock:
                    request(sock, "GET", "/", {"Host": self.host})
                    if sock.recv(1):
                        with self.lock:
                            self.answered += 1
                        time.sleep(0.3)
            except OSError:
                time.sleep(0.01)

    def _holder(self, source):
        while not self.stopping.is_set():
            try:
                with contextlib.closing(self._connect(source)) as sock:
                    sock.sendall(b"GET / HTTP/1.1\r\n")
                    while not self.stopping.is_set():
                        try:
                            if not sock.recv(4096):
                                break
                        except socket.timeout:
                            continue
                    with self.lock:
                        self.dropped += 1
            except OSError:
                time.sleep(0.01)

    def start(self, kind, sources, per_source):
        loop = {"lingerer": self._lingerer, "holder": self._holder}[kind]
        for source in sources:
            for _ in range(per_source):
                thread = threading.Thread(target=loop, args=(source,), daemon=True)
                thread.start()
                self.threads.append(thread)
        return self

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join()


def timed(work):
    """Seconds `work` takes, or infinity when it fails (a refused or dropped connection)."""
    began = time.monotonic()
    try:
        ok = work()
    except (OSError, Failure, ValueError):
        ok = False
    return time.monotonic() - began if ok else float("inf")


def main(argv):
    pc, ipad, port, key, tool, ipad_text = argv[1], argv[2], int(argv[3]), argv[4], argv[5], argv[6]
    app_host = "app-%s.localhost:%d" % (key, port)
    tool_host = "%s-%s.localhost:%d" % (tool, key, port)
    json_type = {"Content-Type": "application/json"}
    api = {"Host": app_host, "Origin": "http://" + app_host, **json_type}

    def control(body):
        status, _, answer = call(pc, "127.0.0.1", port, "POST", "/api/test/ipad", api,
                                 json.dumps(body).encode())
        return status, answer.decode("utf-8")

    # The session and the address it chose.
    status, answer = control({"on": True, "tool": tool})
    check(status == 200, "a relay session starts", "%d %s" % (status, answer))
    session = json.loads(answer)
    lan_port = session["port"]
    check(session["url"] == "http://%s:%d/" % (LAN_ADDRESS, lan_port),
          "it listens on the home network's address, not the gateway-less 10.99.0.1", session["url"])
    code = session["code"]
    lan_host = "%s:%d" % (LAN_ADDRESS, lan_port)
    lan_origin = "http://" + lan_host

    def ipad_call(method, path, headers=None, body=b""):
        return call(ipad, LAN_ADDRESS, lan_port, method, path, {"Host": lan_host, **(headers or {})}, body)

    # Pairing from the iPad's address.
    status, headers, body = ipad_call("GET", "/")
    check(status == 200 and headers.get("content-type", [""])[0].startswith("text/html"),
          "the iPad gets the pairing page", "%d %s" % (status, headers.get("content-type")))
    check(ipad_text.encode() not in body, "the pairing page is not the tool's page")
    status, _, _ = call(ipad, LAN_ADDRESS, lan_port, "GET", "/", {"Host": "10.99.0.1:%d" % lan_port})
    check(status == 403, "a request naming another host is refused", str(status))
    status, _, body = ipad_call("GET", "/ipad.html")
    check(ipad_text.encode() not in body, "without pairing the tool's page stays closed", str(status))

    # The pairing page while other devices knock without pause: lingering after their answers
    # from twenty addresses, and heads that never end from five more, three each.
    def pairing_page():
        status, _, _ = ipad_call("GET", "/")
        if status != 200:
            return False
        results = []

        def load(asset):
            try:
                results.append(ipad_call("GET", "/?asset=" + asset)[0])
            except OSError:
                results.append(None)

        assets = [threading.Thread(target=load, args=(asset,)) for asset in ("pair.js", "pair.css")]
        for thread in assets:
            thread.start()
        for thread in assets:
            thread.join()
        return results == [200, 200]

    strangers = Strangers(ipad, LAN_ADDRESS, lan_port)
    strangers.start("lingerer", MORE_STRANGERS, 1).start("holder", STRANGER_ADDRESSES + MORE_STRANGERS[:2], 3)
    time.sleep(1.0)  # every slot taken, the backlog busy
    loads = [timed(pairing_page) for _ in range(15)]
    strangers.stop()
    print("pairing page (3 files) among strangers before pairing: %s; %d answered connections "
          "lingered, %d unfinished heads dropped" % (spread(loads), strangers.answered, strangers.dropped))
    check(percentile(loads, 0.99) <= PAIRING_PAGE_P99,
          "before pairing, the pairing page loads within %g s among strangers" % PAIRING_PAGE_P99, spread(loads))

    pair_headers = {"Origin": lan_origin, **json_type}
    wrong = ("A" if code[0] != "A" else "B") + code[1:]
    status, _, body = ipad_call("POST", "/__vaskel/pair", pair_headers, json.dumps({"code": wrong}).encode())
    check(status == 401 and json.loads(body) == {"left": 4}, "a wrong code is refused, 4 tries left",
          "%d %r" % (status, body))
    status, headers, body = ipad_call("POST", "/__vaskel/pair", pair_headers, json.dumps({"code": code}).encode())
    check(status == 200 and json.loads(body) == {"next": "/ipad.html"}, "the right code pairs",
          "%d %r" % (status, body))
    cookies = headers.get("set-cookie", [])
    match = re.fullmatch(r"vl_pair=([0-9a-f]{32}); HttpOnly; SameSite=Strict; Path=/", cookies[0]) \
        if len(cookies) == 1 else None
    check(match is not None, "pairing sets the vl_pair cookie", repr(cookies))
    cookie = {"Cookie": "vl_pair=" + match.group(1)}

    status, _, body = ipad_call("GET", "/ipad.html", cookie)
    check(status == 200 and body.decode("utf-8") == ipad_text, "with the cookie the iPad gets the tool's page",
          "%d %r" % (status, body[:200]))

    # Messages both ways.
    ipad_stream = Stream(ipad, LAN_ADDRESS, lan_port, "/__vaskel/relay", {"Host": lan_host, **cookie})
    check(ipad_stream.status == 200 and
          ipad_stream.headers.get("content-type", [""])[0].startswith("text/event-stream"),
          "the iPad's event stream opens", str(ipad_stream.status))
    first = ipad_stream.next_block()
    check(first is not None and first.startswith("retry: 3000"), "it begins with retry: 3000", repr(first))
    event = ipad_stream.next_event()
    check(event is not None and event[0] == "dock" and json.loads(event[1]) == {"connected": False},
          "it says no dock page is open", repr(event))

    relay_headers = {"Origin": lan_origin, **json_type, **cookie}
    status, _, body = ipad_call("POST", "/__vaskel/relay", relay_headers, b'{"early":true}')
    check(status == 409 and json.loads(body) == {"dock": False}, "a message with no dock page is refused",
          "%d %r" % (status, body))

    dock = Stream(pc, "127.0.0.1", port, "/__vaskel/events", {"Host": tool_host})
    check(dock.status == 200, "the dock page's event stream opens", str(dock.status))
    event = ipad_stream.next_event()
    check(event is not None and event[0] == "dock" and json.loads(event[1]) == {"connected": True},
          "the iPad hears that the dock page opened", repr(event))

    stroke = '{"stroke":[[1,2],[3,4]],"note":"線"}'
    status, _, body = ipad_call("POST", "/__vaskel/relay", relay_headers, stroke.encode())
    check(status == 202 and json.loads(body) == {}, "the iPad's message is taken", "%d %r" % (status, body))
    event = dock.next_event()
    while event is not None and event[0] != "relay":
        event = dock.next_event()
    check(event == ("relay", stroke), "it reaches the dock page unchanged", repr(event))

    reply = '{"undo":1}'
    status, _, body = call(pc, "127.0.0.1", port, "POST", "/__vaskel/relay",
                           {"Host": tool_host, "Origin": "http://" + tool_host, **json_type}, reply.encode())
    check(200 <= status < 300, "the dock page's message is taken", "%d %r" % (status, body))
    event = ipad_stream.next_event()
    while event is not None and event[0] != "msg":
        event = ipad_stream.next_event()
    check(event == ("msg", reply), "it reaches the iPad unchanged", repr(event))

    # Other devices of the home network knocking without pause hold the paired iPad's messages
    # back only for a moment, whatever they do, and never take its kept-alive connection.
    def drain(stream):
        try:
            while stream.sock.recv(65536):
                pass
        except OSError:
            pass

    drainer = threading.Thread(target=drain, args=(dock,), daemon=True)
    drainer.start()

    def message():
        status, _, _ = ipad_call("POST", "/__vaskel/relay", relay_headers, stroke.encode())
        return status == 202

    def messages(seconds):
        """The iPad's messages, two on their way at once as its page library keeps them."""
        waits = []
        until = time.monotonic() + seconds

        def sender():
            while time.monotonic() < until:
                waits.append(timed(message))

        senders = [threading.Thread(target=sender) for _ in range(2)]
        for thread in senders:
            thread.start()
        for thread in senders:
            thread.join()
        return waits

    kept = connect(ipad, LAN_ADDRESS, lan_port)
    kept_status, kept_headers, _ = exchange(kept, "GET", "/ipad.html", {"Host": lan_host, **cookie})
    check(kept_status == 200 and kept_headers.get("connection") == ["keep-alive"],
          "the iPad keeps a connection open", "%d %r" % (kept_status, kept_headers))
    mixes = [
        ("one address lingering after its answers, four loops", lambda s: s.start("lingerer", STRANGER_ADDRESSES[:1], 4)),
        ("twenty addresses lingering, five holding unfinished heads",
         lambda s: s.start("lingerer", MORE_STRANGERS, 1).start("holder", STRANGER_ADDRESSES + MORE_STRANGERS[:2], 3)),
    ]
    for name, begin in mixes:
        strangers = begin(Strangers(ipad, LAN_ADDRESS, lan_port))
        time.sleep(1.0)
        waits = messages(5.0)
        strangers.stop()
        print("the iPad's messages among strangers (%s): %s; %d answered connections lingered, "
              "%d unfinished heads dropped" % (name, spread(waits), strangers.answered, strangers.dropped))
        check(percentile(waits, 0.99) <= MESSAGE_P99,
              "with %s, the iPad's messages are answered within %g s" % (name, MESSAGE_P99), spread(waits))
        kept_status, _, kept_body = exchange(kept, "GET", "/ipad.html", {"Host": lan_host, **cookie})
        check(kept_status == 200 and kept_body.decode("utf-8") == ipad_text,
              "and its kept-alive connection was never pushed out for a stranger", str(kept_status))
    kept.close()

    # Other devices of the home network can't hold the listener against the paired iPad: their
    # answers end their connections, each address gets a few connections at once, and two of the
    # eight slots stay the iPad's.
    lan_headers = {"Host": lan_host}
    for source in STRANGER_ADDRESSES:
        sock = connect(ipad, LAN_ADDRESS, lan_port, source)
        request(sock, "GET", "/", lan_headers)
        status, headers, _ = head_of(sock)
        check(status == 200 and headers.get("connection") == ["close"],
              "the pairing page for %s comes without keep-alive" % source, "%d %r" % (status, headers))
        sock.close()
    holders = []
    for source in STRANGER_ADDRESSES:
        for _ in range(3):
            sock = connect(ipad, LAN_ADDRESS, lan_port, source)
            sock.sendall(b"GET / HTTP/1.1\r\n")  # a head that never ends: held for its time limit
            holders.append(sock)
    began = time.monotonic()
    status, _, body = ipad_call("GET", "/ipad.html", cookie)
    check(status == 200 and body.decode("utf-8") == ipad_text,
          "with nine stranger connections waiting, the iPad's page still loads", str(status))
    status, _, body = ipad_call("POST", "/__vaskel/relay", relay_headers, stroke.encode())
    check(status == 202, "and its message is taken", "%d %r" % (status, body))
    took = time.monotonic() - began
    check(took < 2.0, "both within 2 s", "%.2f s" % took)
    for sock in holders:
        sock.close()

    # Only the home network may talk to the relay.
    received = no_bytes_then_closed(ipad, PUBLIC_ADDRESS, LAN_ADDRESS, lan_port)
    check(received == b"", "a connection from %s is closed without a byte" % PUBLIC_ADDRESS, repr(received[:200]))
    status, _, _ = ipad_call("GET", "/")
    check(status == 200, "the listener still serves %s after that" % IPAD_ADDRESS, str(status))

    # Stopping the session ends what it opened.
    status, answer = control({"on": False})
    check(status == 200, "the session stops", "%d %s" % (status, answer))
    check(ipad_stream.ended(), "the iPad's event stream ends with the session")
    ipad_stream.close()
    dock.close()
    try:
        connect(ipad, LAN_ADDRESS, lan_port).close()
        refused = False
    except ConnectionRefusedError:
        refused = True
    check(refused, "the home-network listener is closed")

    # Without a gateway there is no home network, whatever else is there.
    subprocess.run(["ip", "-n", pc, "route", "del", "default"], check=True)
    status, answer = control({"on": True, "tool": tool})
    message = json.loads(answer).get("message") if status == 409 else None
    check(message is not None and NO_LAN_MESSAGE in message,
          "with the default gateway gone no session starts", "%d %s" % (status, answer))
    # A default route straight out of the gateway-less adapter makes it the best adapter, yet it
    # still has no gateway.
    subprocess.run(["ip", "-n", pc, "route", "add", "default", "dev", "side0"], check=True)
    status, answer = control({"on": True, "tool": tool})
    message = json.loads(answer).get("message") if status == 409 else None
    check(message is not None and NO_LAN_MESSAGE in message,
          "a default route without a gateway does not make 10.99.0.1 the home network", "%d %s" % (status, answer))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Failure as failure:
        print("FAIL: %s" % failure, flush=True)
        sys.exit(1)
    except (OSError, ValueError, KeyError, IndexError) as error:
        print("FAIL: %s: %s" % (type(error).__name__, error), flush=True)
        sys.exit(1)
