"""Plain-socket HTTP for the checks and benchmarks that drive a running Dorivo.

They speak HTTP by hand rather than through a client library on purpose: they must send what a
library would mend or refuse (a bare Host, a Connection header of their choosing, a body that
stops), and see the server's answer byte for byte. One copy of that code, here; the scripts put
this folder on sys.path:

    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
"""
import random
import re
import socket

TIMEOUT = 20.0  # any one answer; generous for a ThreadSanitizer build on a loaded machine


class Failure(Exception):
    pass


def check(condition, what, detail=""):
    if not condition:
        raise Failure(what + (": " + detail if detail else ""))
    print("ok: " + what, flush=True)


def free_port():
    """A port nothing uses now, taken below the range the system hands out to outgoing
    connections. Steps that run beside these (the soak, the fuzzers, the browsers) open thousands
    of connections, and a port from that range can be taken by one of them between this probe and
    the program's start, which then meets a port in use instead of the case under test."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range", encoding="ascii") as f:
            first_ephemeral = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        first_ephemeral = 32768
    low = 20000
    for _ in range(200):
        port = random.randint(low, max(low, first_ephemeral - 1))
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def connect(port, timeout=TIMEOUT, host="127.0.0.1"):
    sock = socket.create_connection((host, port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def send_request(sock, method, path, headers, body=b""):
    """Writes one request; Content-Length goes with every body and every POST."""
    lines = ["%s %s HTTP/1.1" % (method, path)]
    lines += ["%s: %s" % item for item in headers.items()]
    if body or method == "POST":
        lines.append("Content-Length: %d" % len(body))
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body)


def read_head(sock, already=b""):
    """Reads up to the end of an answer's head: (status, {lower name: [values]}, head text,
    the bytes read after it)."""
    data = already
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            raise Failure("the connection ended inside an answer's head: %r" % data[:200])
        data += piece
    head, rest = data.split(b"\r\n\r\n", 1)
    text = head.decode("latin-1")
    lines = text.split("\r\n")
    match = re.match(r"HTTP/1\.1 (\d{3}) ", lines[0] + " ")
    if not match:
        raise Failure("not an HTTP/1.1 status line: %r" % lines[0])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    return int(match.group(1)), headers, text, rest


def read_answer(sock, to_end=True):
    """(status, head text, body) of one answer. The body is read by its Content-Length; without
    one, to the end of the connection (or, with to_end false, it is empty)."""
    status, headers, text, rest = read_head(sock)
    if "content-length" in headers:
        length = int(headers["content-length"][0])
        while len(rest) < length:
            piece = sock.recv(65536)
            if not piece:
                break
            rest += piece
        rest = rest[:length]
    elif to_end:
        while True:
            piece = sock.recv(65536)
            if not piece:
                break
            rest += piece
    else:
        rest = b""
    return status, text, rest


def exchange(port, host, method, path, headers=None, body=b"", timeout=TIMEOUT):
    """One request on a connection of its own to 127.0.0.1 (Connection: close) and its answer:
    (status, head text, body)."""
    with connect(port, timeout) as sock:
        send_request(sock, method, path, {"Host": host, "Connection": "close", **(headers or {})}, body)
        return read_answer(sock)


def split_events(buffer):
    """The complete server-sent events at the start of `buffer` and what is left after them:
    ([(name, data)], rest). An event without an event field is named "message"; blocks without
    data (comments, retry lines) are skipped."""
    events = []
    while b"\n\n" in buffer:
        block, buffer = buffer.split(b"\n\n", 1)
        name, data = "message", []
        for line in block.decode("utf-8").split("\n"):
            if line.startswith("event:"):
                name = line[6:].strip()
            elif line.startswith("data:"):
                data.append(line[5:].removeprefix(" "))
        if data:
            events.append((name, "\n".join(data)))
    return events, buffer
