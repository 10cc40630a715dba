#!/usr/bin/env python3
"""Resident memory of the headless dorivo through bursts of large request bodies.

Usage: bench/memory_burst.py [dist folder, default dist/linux]

Starts dist/linux/dorivo (test hooks on, a tool with an iPad page, temporary folders, free
ports) and, sampling its resident memory every 50 ms, sends:
  1. 32 chunked 8 MiB relay POSTs at once to a tool whose relay is off (answered 409);
  2. 32 sized 8 MiB relay POSTs at once, likewise;
  3. with a relay session on 127.0.0.1, paired, a dock stream and the iPad's stream open:
     16 relayed 8 MiB messages from the iPad to the dock, then the session turned off;
  4. with a new session whose iPad stream is never read: 31 8 MiB messages at once from the
     dock to the iPad;
  5. with a dock stream that is never read: 31 8 MiB messages at once from the iPad to the dock
     (the LAN listener serves 8 connections at a time; the rest wait in its backlog).
For each burst it prints the peak and the resident memory 1, 3 and 5 seconds after the burst
ended, in MB (MiB). Everything stays on 127.0.0.1.
"""
import json
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "support"))
from rawhttp import free_port  # noqa: E402

MIB = 1024 * 1024
BODY = 8 * MIB


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Sampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.samples, self.running = pid, [], True

    def run(self):
        while self.running:
            self.samples.append((time.monotonic(), rss_kb(self.pid)))
            time.sleep(0.05)

    def peak_since(self, t):
        return max((kb for when, kb in self.samples if when >= t), default=0)

    def at(self, t):
        later = [kb for when, kb in self.samples if when >= t]
        return later[0] if later else self.samples[-1][1]


def request(port, head, body=b"", read=True):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(head.encode() + body)
        if not read:
            return b""
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


def relay_post(port, host, origin, cookie, chunked):
    head = (f"POST /__vaskel/relay HTTP/1.1\r\nHost: {host}\r\nOrigin: {origin}\r\n"
            "Content-Type: application/json\r\n")
    if cookie:
        head += f"Cookie: {cookie}\r\n"
    piece = b"x" * MIB
    if chunked:
        head += "Transfer-Encoding: chunked\r\n\r\n"
        body = b"".join(b"%x\r\n" % len(piece) + piece + b"\r\n" for _ in range(BODY // MIB)) + b"0\r\n\r\n"
    else:
        head += f"Content-Length: {BODY}\r\n\r\n"
        body = piece * (BODY // MIB)
    return request(port, head, body)


def burst(name, sampler, work, pid):
    start = time.monotonic()
    before = rss_kb(pid)
    work()
    end = time.monotonic()
    time.sleep(5.2)
    print(f"{name}: before {before / 1024:.1f} MB, peak {sampler.peak_since(start) / 1024:.1f} MB, "
          f"after 1 s {sampler.at(end + 1) / 1024:.1f} MB, 3 s {sampler.at(end + 3) / 1024:.1f} MB, "
          f"5 s {sampler.at(end + 5) / 1024:.1f} MB", flush=True)


def main():
    dist = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "dist/linux").resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="dorivo-memory-"))
    try:
        exe = work / "exe"
        shutil.copytree(dist, exe, ignore=shutil.ignore_patterns("tools"))
        port, lan_port = free_port(), free_port()
        (exe / "app.json").write_text(json.dumps({"name": "Dorivo", "version": "bench", "port": port}))
        tool = exe / "tools" / "draw"
        (tool / "public").mkdir(parents=True)
        (tool / "public" / "ipad.html").write_text("<p>ipad</p>")
        (tool / "tool.json").write_text(json.dumps({
            "id": "draw", "name": "draw", "version": "1", "dock": "/dock.html", "view": "/view.html",
            "ipad": "/ipad.html", "howto": []}))
        data = work / "data"
        data.mkdir()
        proc = subprocess.Popen([str(exe / "dorivo"), "--data-dir", str(data), "--tools-dir",
                                 str(exe / "tools"), "--test-hooks"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if (data / "settings.json").exists():
                    try:
                        request(port, f"GET / HTTP/1.1\r\nHost: localhost:{port}\r\nConnection: close\r\n\r\n")
                        break
                    except OSError:
                        pass
                time.sleep(0.1)
            key = json.loads((data / "settings.json").read_text())["key"]
            sampler = Sampler(proc.pid)
            sampler.start()
            time.sleep(1)
            host = f"draw-{key}.localhost:{port}"
            origin = f"http://{host}"

            def no_relay(chunked):
                threads = [threading.Thread(target=relay_post, args=(port, host, origin, None, chunked))
                           for _ in range(32)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()

            print(f"idle: {rss_kb(proc.pid) / 1024:.1f} MB", flush=True)
            burst("32 chunked 8 MiB POSTs, no relay", sampler, lambda: no_relay(True), proc.pid)
            burst("32 sized 8 MiB POSTs, no relay", sampler, lambda: no_relay(False), proc.pid)

            app = f"app-{key}.localhost:{port}"
            api_body = json.dumps({"lanPort": lan_port}).encode()
            request(port, f"POST /api/lan-port HTTP/1.1\r\nHost: {app}\r\nOrigin: http://{app}\r\n"
                    f"Content-Type: application/json\r\nContent-Length: {len(api_body)}\r\n\r\n", api_body)

            def session_on():
                # The LAN port takes effect at the next start: ask what the session got.
                on = json.dumps({"on": True, "tool": "draw", "ip": "127.0.0.1"}).encode()
                answer = request(port, f"POST /api/test/ipad HTTP/1.1\r\nHost: {app}\r\nOrigin: http://{app}\r\n"
                                 f"Content-Type: application/json\r\nContent-Length: {len(on)}\r\n\r\n", on)
                status = json.loads(answer.split(b"\r\n\r\n", 1)[1])
                lan_host = status["url"][len("http://"):].rstrip("/")
                lan = int(lan_host.rsplit(":", 1)[1])
                code = json.dumps({"code": status["code"]}).encode()
                paired = request(lan, f"POST /__vaskel/pair HTTP/1.1\r\nHost: {lan_host}\r\nOrigin: http://{lan_host}\r\n"
                                 f"Content-Type: application/json\r\nContent-Length: {len(code)}\r\n\r\n", code)
                cookie = [line.split(b":", 1)[1].strip().split(b";")[0].decode()
                          for line in paired.split(b"\r\n") if line.lower().startswith(b"set-cookie:")][0]
                return lan_host, lan, cookie

            def session_off():
                off = json.dumps({"on": False}).encode()
                request(port, f"POST /api/test/ipad HTTP/1.1\r\nHost: {app}\r\nOrigin: http://{app}\r\n"
                        f"Content-Type: application/json\r\nContent-Length: {len(off)}\r\n\r\n", off)

            def open_dock():
                dock = socket.create_connection(("127.0.0.1", port))
                dock.sendall(f"GET /__vaskel/events HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
                return dock

            def open_ipad(lan, lan_host, cookie):
                ipad = socket.create_connection(("127.0.0.1", lan))
                ipad.sendall(f"GET /__vaskel/relay HTTP/1.1\r\nHost: {lan_host}\r\nCookie: {cookie}\r\n\r\n".encode())
                return ipad

            def at_once(count, post):
                answers, lock = {}, threading.Lock()

                def one():
                    try:
                        answer = post()
                        status = answer.split(b"\r\n", 1)[0].decode()[len("HTTP/1.1 "):] or "closed"
                    except OSError:
                        status = "reset"  # turned away before its body was read
                    with lock:
                        answers[status] = answers.get(status, 0) + 1

                threads = [threading.Thread(target=one) for _ in range(count)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                print(f"  answers: {dict(sorted(answers.items()))}", flush=True)

            lan_host, lan, cookie = session_on()
            dock = open_dock()
            ipad = open_ipad(lan, lan_host, cookie)

            def drain(s):
                try:
                    while s.recv(1 << 20):
                        pass
                except OSError:
                    pass

            for s in (dock, ipad):
                threading.Thread(target=drain, args=(s,), daemon=True).start()
            time.sleep(0.3)

            def relayed():
                for _ in range(16):
                    relay_post(lan, lan_host, f"http://{lan_host}", cookie, False)
                session_off()

            burst("16 relayed 8 MiB messages, then the session off", sampler, relayed, proc.pid)
            dock.close()
            ipad.close()

            # The readers that never read stay open until their burst is over and measured.
            lan_host, lan, cookie = session_on()
            dock = open_dock()
            threading.Thread(target=drain, args=(dock,), daemon=True).start()
            stuck_ipad = open_ipad(lan, lan_host, cookie)
            time.sleep(0.3)
            burst("31 8 MiB messages at once to an iPad that never reads", sampler,
                  lambda: at_once(31, lambda: relay_post(port, host, origin, None, False)), proc.pid)
            stuck_ipad.close()
            dock.close()
            session_off()

            lan_host, lan, cookie = session_on()
            stuck_dock = open_dock()
            ipad = open_ipad(lan, lan_host, cookie)
            threading.Thread(target=drain, args=(ipad,), daemon=True).start()
            time.sleep(0.3)
            burst("31 8 MiB messages at once to a dock that never reads", sampler,
                  lambda: at_once(31, lambda: relay_post(lan, lan_host, f"http://{lan_host}", cookie, False)),
                  proc.pid)
            stuck_dock.close()
            ipad.close()
            session_off()
            sampler.running = False
        finally:
            proc.terminate()
            proc.wait(10)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
