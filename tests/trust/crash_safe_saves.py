#!/usr/bin/env python3
"""Kills the headless dorivo with SIGKILL at random moments while it saves settings.

Each round starts the program on one data folder, sends it settings changes through the control
API (a tool switched off and on, a LAN port saved) and kills it a random few milliseconds later,
often in the middle of a save. After every kill, settings.json must be a whole file, the old or
the new one (it parses, and the key never changes), and at the next start the temporary files
that killed saves left beside it (they hold the key) must be gone.

Usage: crash_safe_saves.py DIST_DIR [ROUNDS]   (DIST_DIR holds dorivo, app.json, tools/pen)
"""
import http.client
import json
import os
import pathlib
import random
import shutil
import signal
import socket
import string
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from rawhttp import free_port  # noqa: E402

dist = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 300
work = tempfile.mkdtemp(prefix="dorivo-crash-")
data = os.path.join(work, "data")
settings_path = os.path.join(data, "settings.json")


def read_settings():
    with open(settings_path, encoding="utf-8") as f:
        return json.load(f)


def leftovers():
    return sorted(n for n in os.listdir(data) if n.startswith("settings.tmp-"))


def start():
    program = subprocess.Popen([os.path.join(dist, "dorivo"), "--test-hooks", "--data-dir", data],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return program
        except OSError:
            if program.poll() is not None:
                raise SystemExit("dorivo ended early with %d" % program.returncode)
            time.sleep(0.005)
    program.kill()
    raise SystemExit("dorivo did not answer within 10 s")


def post(path, body):
    host = "app-%s.localhost:%d" % (key, port)
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("POST", path, body=json.dumps(body),
                           headers={"Host": host, "Origin": "http://" + host,
                                    "Content-Type": "application/json"})
        return connection.getresponse().status
    except (OSError, http.client.HTTPException):
        return None  # killed under it
    finally:
        connection.close()


port = free_port()
key = "".join(random.choice(string.ascii_lowercase[:26] + "234567") for _ in range(16))
os.makedirs(data)
with open(settings_path, "w", encoding="utf-8") as f:
    json.dump({"version": 1, "key": key, "port": port, "lanPort": free_port(), "tools": {}, "keys": {}}, f)

faults = []
killed_mid_save = 0
try:
    program = start()
    if post("/api/tools/pen", {"enabled": True}) != 200:
        raise SystemExit("the control API did not answer; is this a build with test hooks?")
    program.kill()
    program.wait()
    for n in range(rounds):
        program = start()
        if leftovers():
            faults.append("round %d: leftovers not removed at start: %s" % (n, leftovers()))
        changes = threading.Thread(target=lambda: [
            post("/api/tools/pen", {"enabled": bool(i % 2)}) if i % 3 else
            post("/api/lan-port", {"port": 20000 + random.randrange(40000)}) for i in range(50)])
        changes.start()
        time.sleep(random.uniform(0.0, 0.03))
        program.send_signal(signal.SIGKILL)
        program.wait()
        changes.join()
        if leftovers():
            killed_mid_save += 1
        try:
            saved = read_settings()
        except (OSError, ValueError) as error:
            faults.append("round %d: settings.json is not whole: %s" % (n, error))
            continue
        if saved.get("key") != key or saved.get("port") != port:
            faults.append("round %d: key or port changed: %r" % (n, saved))
        if set(saved) != {"version", "key", "port", "lanPort", "tools", "keys"}:
            faults.append("round %d: unexpected shape: %r" % (n, saved))
    program = start()
    left = leftovers()
    program.send_signal(signal.SIGTERM)
    program.wait()
    if left:
        faults.append("the last start left %s" % left)
finally:
    shutil.rmtree(work, ignore_errors=True)

print("%d kills, %d of them left a save's temporary file behind" % (rounds, killed_mid_save))
for fault in faults[:20]:
    print("FAIL: " + fault)
if faults:
    sys.exit(1)
print("settings.json was whole after every kill, with the same key; leftovers were removed at each start")
