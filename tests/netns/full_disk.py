#!/usr/bin/env python3
"""Saving settings on a disk with no room left.

Mounts a small tmpfs (64 KiB) of its own as the data folder, starts the headless dorivo on it,
fills the disk up and then asks for every kind of change that saves settings.json (a tool
switched off, the LAN port, a hotkey, a new key). Each must fail (500) and put the sentence the
settings window shows the streamer on the console, in Japanese, saying the disk may be full; settings.json must be the
same bytes as before, no temporary file may be left beside it, and the program must go on as
before (the key and the tool unchanged). Once room is made again, the same change saves.

Usage (as root, Linux): tests/netns/full_disk.py DIST    (DIST: the staged dist/linux folder)
Prints SKIP and exits 0 where a tmpfs can't be mounted.
"""
import json
import os
import pathlib
import random
import shutil
import socket
import string
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import rawhttp  # noqa: E402
from rawhttp import Failure, check, free_port  # noqa: E402

DISK_FULL_HINT = "ディスクに空きがあるか"
TIMEOUT = 10


def exchange(port, host, method, path, body=b""):
    """The settings window's kind of call: (status, body text)."""
    status, _, answer = rawhttp.exchange(
        port, host, method, path, {"Origin": "http://" + host, "Content-Type": "application/json"},
        body, timeout=TIMEOUT)
    return status, answer.decode("utf-8")


def main(dist):
    if os.geteuid() != 0:
        print("SKIP: mounting a tmpfs needs root")
        return 0
    work = tempfile.mkdtemp(prefix="dorivo-full-disk-")
    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "dorivo-full-disk", disk],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        shutil.rmtree(work, ignore_errors=True)
        print("SKIP: can't mount a tmpfs: " + mounted.stderr.strip())
        return 0
    program = None
    try:
        data = os.path.join(disk, "data")
        tools = os.path.join(work, "tools")
        os.makedirs(data)
        os.makedirs(os.path.join(tools, "board", "public"))
        with open(os.path.join(tools, "board", "tool.json"), "w", encoding="utf-8") as f:
            json.dump({"id": "board", "name": "board", "version": "1", "dock": "/dock.html", "view": "/view.html",
                       "howto": [], "actions": [{"id": "tap", "name": "tap"}]}, f)
        port = free_port()
        key = "".join(random.choice(string.ascii_lowercase + "234567") for _ in range(16))
        settings_path = os.path.join(data, "settings.json")
        with open(settings_path, "w", encoding="utf-8") as f:
            json.dump({"version": 1, "key": key, "port": port, "lanPort": free_port(),
                       "tools": {"board": {"enabled": True}}, "keys": {}}, f)
        console = os.path.join(work, "console.txt")
        with open(console, "wb") as out:
            program = subprocess.Popen([os.path.join(dist, "dorivo"), "--test-hooks", "--console", "--data-dir",
                                        data, "--tools-dir", tools], stdout=out, stderr=subprocess.PIPE)
        app = "app-%s.localhost:%d" % (key, port)
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if program.poll() is not None or time.monotonic() > deadline:
                    raise Failure("dorivo did not start: %s" % program.stderr.read().decode("utf-8", "replace"))
                time.sleep(0.02)
        # A first change saves, so what is on the disk is the program's own file.
        status, _ = exchange(port, app, "POST", "/api/tools/board", b'{"enabled":true}')
        check(status == 200, "a change saves while there is room", str(status))
        with open(settings_path, "rb") as f:
            saved = f.read()

        # The disk fills up.
        filler = os.path.join(disk, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        check(shutil.disk_usage(disk).free == 0, "the disk is full")

        changes = [
            ("a tool switched off", "/api/tools/board", {"enabled": False}),
            ("the LAN port", "/api/lan-port", {"port": 51234}),
            ("a hotkey", "/api/keys", {"tool": "board", "action": "tap", "key": {"ctrl": True, "alt": True, "shift": False, "win": False, "vk": 65}}),
            ("a new key", "/api/key/regenerate", {}),
        ]
        for what, path, body in changes:
            told = os.path.getsize(console)
            status, answer = exchange(port, app, "POST", path, json.dumps(body).encode())
            check(status == 500 and answer == "500 Internal Server Error\n",
                  "%s on a full disk: the control API's failure" % what, "%d %r" % (status, answer))
            with open(console, "rb") as f:
                f.seek(told)
                message = f.read().decode("utf-8", "replace")
            check("settings.json" in message and DISK_FULL_HINT in message,
                  "%s on a full disk: the console says, in Japanese, that it was not saved" % what, repr(message))
            with open(settings_path, "rb") as f:
                check(f.read() == saved, "settings.json is the same bytes as before")
            left = sorted(n for n in os.listdir(data) if n != "settings.json")
            check(left == [], "no temporary file is left beside it", repr(left))

        # Nothing changed in the running program either: the old key still opens the API and the
        # tool is still on.
        status, answer = exchange(port, app, "GET", "/api/state")
        check(status == 200, "the program still answers with the key it had", str(status))
        state = json.loads(answer)
        board = [tool for tool in state["tools"] if tool["id"] == "board"]
        check(key in state["settingsUrl"] and len(board) == 1 and board[0]["enabled"] is True and
              all(action["key"] is None for action in board[0]["actions"]),
              "the tool is still on, with no hotkey, under the same key", answer)

        os.remove(filler)
        status, _ = exchange(port, app, "POST", "/api/tools/board", b'{"enabled":false}')
        check(status == 200, "with room again the same change saves", str(status))
        with open(settings_path, encoding="utf-8") as f:
            check(json.load(f)["tools"]["board"] == {"enabled": False}, "and settings.json holds it")
        check(program.poll() is None, "the program ran throughout")
        return 0
    finally:
        if program is not None:
            program.terminate()
            program.wait()
        subprocess.run(["umount", disk], check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main(os.path.abspath(sys.argv[1])))
    except Failure as failure:
        print("FAIL: %s" % failure, flush=True)
        sys.exit(1)
