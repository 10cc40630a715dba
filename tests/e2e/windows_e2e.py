#!/usr/bin/env python3
"""End-to-end tests of the real Dorivo.exe under Wine on a private virtual display.

One fresh WINEPREFIX (a new wineboot, or a copy of a prepared template) and one Xvfb for the
whole run; every test gets its own data folder and, where it matters, its own port. The program
runs with --console (through cmd.exe, so its console lines land in files) and is driven over
loopback HTTP and its command line.

Usage: windows_e2e.py [dist-folder [unittest arguments, e.g. -k hotkey]]
       (default folder: dist/windows of this repository)
Environment: WINE (default /usr/lib/wine/wine64), DORIVO_E2E_VERBOSE=1 for unittest's -v,
DORIVO_WINE_TEMPLATE: a prepared prefix (wineboot done, nothing running in it) that this run's
prefix starts as a copy of, instead of a new wineboot; DORIVO_E2E_SCREENSHOTS=<folder> keeps the
pictures of the settings window there (its pages at 96 and 144 DPI, also at the smallest size, and
the live changes), e.g. windows_e2e.py dist/windows -k settings.
"""
import http.client
import json
import os
import pathlib
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from rawhttp import free_port  # noqa: E402

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
WINESERVER = os.path.join(os.path.dirname(WINE), "wineserver")
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DIST = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(REPO, "dist", "windows")

USAGE = ("使い方: Dorivo.exe [--data-dir 道] [--tools-dir 道] [--console] [--no-browser] "
         "[--open-settings] [--background] [--run-key 道] [--test-hooks] [--quit]")
ACTION_CLEAR = b'event: action\ndata: {"action":"clear"}\n\n'
RUNNING_TEXT = "は動いています。通知領域のアイコンから設定を開いてください。"

scratch = None
environment = None
xvfb = None
dist = None
ran = {}  # test name -> "ran" or the reason it was skipped


def win(path):
    """The Wine spelling of a Unix path (drive Z: is the Unix root)."""
    return "Z:" + path.replace("/", "\\")


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False


def wait_for(predicate, timeout, what):
    """Polls `predicate` until it is true; the program gives no other signal to wait on."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def setUpModule():
    global scratch, environment, xvfb, dist
    if not os.path.exists(os.path.join(DIST, "Dorivo.exe")):
        raise unittest.SkipTest("no Dorivo.exe in " + DIST)
    scratch = tempfile.mkdtemp(prefix="dorivo-e2e-")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=[write_end],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        display += chunk
    os.close(read_end)
    if not display.strip():
        raise RuntimeError("Xvfb did not start")
    prefix = os.path.join(scratch, "prefix")
    environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=":" + display.decode().strip())
    template = os.environ.get("DORIVO_WINE_TEMPLATE")
    if template and os.path.isdir(template):
        # A copy of a prepared prefix is this run's own (registry, files, server) and is made in
        # a fraction of a wineboot's time (wine-run.sh says how).
        subprocess.run(["bash", os.path.join(REPO, "scripts", "wine-run.sh"), "--copy-prefix", template,
                        prefix], check=True, timeout=300)
    else:
        subprocess.run([WINE, "wineboot", "--init"], env=environment, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        # Japanese texts in menus and windows (the template has them already).
        subprocess.run(["python3", os.path.join(REPO, "scripts", "wine-fonts.py"), prefix],
                       env=dict(environment, WINE=WINE), check=True, timeout=300)
    # A copy of the ready-to-run folder whose app.json names a free port, so that new
    # settings.json files start on it and nothing collides with a Dorivo the user runs.
    dist = os.path.join(scratch, "dist")
    shutil.copytree(DIST, dist)
    with open(os.path.join(dist, "app.json"), encoding="utf-8") as f:
        app = json.load(f)
    app["port"] = free_port()
    with open(os.path.join(dist, "app.json"), "w", encoding="utf-8") as f:
        json.dump(app, f)


def tearDownModule():
    if environment:
        subprocess.run([WINESERVER, "-k"], env=environment, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    if xvfb:
        xvfb.terminate()
        xvfb.wait()
    if scratch:
        shutil.rmtree(scratch, ignore_errors=True)
    print("\nend-to-end parts:", file=sys.stderr)
    for name, outcome in sorted(ran.items()):
        print("  %-48s %s" % (name, outcome), file=sys.stderr)


class Run:
    """One start of Dorivo.exe through cmd.exe, whose redirections hand it files as its standard
    handles (the parent-console path of --console)."""
    counter = 0

    def __init__(self, args, exe=None):
        Run.counter += 1
        base = os.path.join(scratch, "run%d" % Run.counter)
        self.out_path, self.err_path = base + ".out", base + ".err"
        exe = exe or os.path.join(dist, "Dorivo.exe")
        line = " ".join([win(exe)] + list(args) + ["1>" + win(self.out_path), "2>" + win(self.err_path)])
        self.process = subprocess.Popen([WINE, "cmd", "/c", line], env=environment,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait(self, timeout=60):
        return self.process.wait(timeout=timeout)

    def running(self):
        return self.process.poll() is None

    def _read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8")
        except FileNotFoundError:
            return ""

    @property
    def out(self):
        return self._read(self.out_path)

    @property
    def err(self):
        return self._read(self.err_path)


def run(args, timeout=60, exe=None):
    started = Run(args, exe)
    code = started.wait(timeout)
    return code, started.out, started.err


def request(port, method, path, host=None, body=None, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        all_headers = {"Host": host or "127.0.0.1:%d" % port}
        all_headers.update(headers or {})
        payload = None if body is None else json.dumps(body).encode()
        connection.request(method, path, body=payload, headers=all_headers)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


class Instance:
    """A first instance on its own data folder, ended with --quit when the test is done."""

    def __init__(self, test, name, extra=(), settings=None, tools=None):
        self.test = test
        self.data = os.path.join(scratch, name)
        self.tools = tools or os.path.join(dist, "tools")
        if settings is not None:
            os.makedirs(self.data, exist_ok=True)
            with open(os.path.join(self.data, "settings.json"), "w", encoding="utf-8") as f:
                json.dump(settings, f)
        self.args = ["--console", "--test-hooks", "--data-dir", win(self.data), "--tools-dir",
                     win(self.tools)] + list(extra)
        self.run = Run(self.args)
        self.settings = wait_for(self._read_settings, 30, "settings.json in " + self.data)
        self.port = self.settings["port"]
        self.key = self.settings["key"]
        wait_for(self._answers, 30, "the server on port %d" % self.port)
        test.addCleanup(self.quit)

    def _read_settings(self):
        try:
            with open(os.path.join(self.data, "settings.json"), encoding="utf-8") as f:
                return json.load(f)
        except (FileNotFoundError, ValueError):
            return None

    def _answers(self):
        if not self.run.running():
            raise AssertionError("Dorivo ended early: %r %r" % (self.run.out, self.run.err))
        try:
            return request(self.port, "GET", "/")[0] == 200
        except OSError:
            return False

    def same_folder(self, *extra):
        return ["--console", "--data-dir", win(self.data)] + list(extra)

    def quit(self):
        if self.run.running():
            run(self.same_folder("--quit"))
            self.run.wait(30)

    def origin(self, prefix):
        return "%s-%s.localhost:%d" % (prefix, self.key, self.port)

    def api(self, method, path, body=None):
        host = self.origin("app")
        headers = {"Origin": "http://" + host} if method == "POST" else {}
        if body is not None:
            headers["Content-Type"] = "application/json"
        status, payload = request(self.port, method, path, host, body, headers)
        return status, (json.loads(payload) if payload.startswith(b"{") else payload)

    def require_api(self):
        status, _ = self.api("GET", "/api/state")
        if status == 404:
            ran[self.test.id().split(".")[-1]] = "skipped: no control API in this build"
            self.test.skipTest("the control API is not in this build")
        self.test.assertEqual(status, 200)


class EventStream:
    """A tool page's "/__vaskel/events" stream, read from a raw socket."""

    def __init__(self, instance, tool):
        self.sock = socket.create_connection(("127.0.0.1", instance.port), timeout=15)
        self.sock.sendall(("GET /__vaskel/events HTTP/1.1\r\nHost: %s\r\nAccept: text/event-stream\r\n\r\n"
                           % instance.origin(tool)).encode())
        self.received = b""
        self.read_until(b"retry: 5000\n\n")

    def read_until(self, marker):
        while marker not in self.received:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("stream ended: %r" % self.received)
            self.received += chunk
        return self.received

    def wait_for(self, marker, seconds):
        """True once `marker` arrived, False when `seconds` pass without it."""
        self.sock.settimeout(seconds)
        try:
            self.read_until(marker)
            return True
        except TimeoutError:
            return False
        finally:
            self.sock.settimeout(15)

    def close(self):
        self.sock.close()


def x(*args, **kwargs):
    return subprocess.run(list(args), env=environment, capture_output=True, text=True, timeout=30, **kwargs)


def tray_window():
    """Wine's stand-in notification area (there is no tray manager on the bare display)."""
    found = x("xdotool", "search", "--name", "^Wine System Tray$").stdout.split()
    return found[0] if found else None


def tray_shown():
    window = tray_window()
    return window is not None and "IsViewable" in x("xwininfo", "-id", window).stdout


def visible_windows():
    return set(x("xdotool", "search", "--onlyvisible", "--name", ".*").stdout.split())


def menu_shown(tray, before):
    """A menu-sized window that was not visible before the click."""
    for window in visible_windows() - before - {tray}:
        size = x("xdotool", "getwindowgeometry", "--shell", window).stdout
        try:
            place = dict(line.split("=") for line in size.split())
        except ValueError:  # gone again between the search and the question
            continue
        if 20 < int(place.get("WIDTH", 0)) < 1000 and int(place.get("HEIGHT", 0)) > 20:
            return True
    return False


def open_tray_menu_and_choose(item, then=("Return",)):
    """Right-clicks the first icon of the tray and picks the menu item `item` (1-based) with the
    keyboard, as a user would; `then` are the keys pressed on it (into a submenu, for example)."""
    window = wait_for(lambda: tray_shown() and tray_window(), 30, "the notification icon")
    geometry = x("xdotool", "getwindowgeometry", "--shell", window).stdout
    place = dict(line.split("=") for line in geometry.split())
    # Any window already on screen (another test's, a focus holder) must not pass for the menu,
    # or the keys would be typed before the menu is there to take them.
    before = visible_windows()
    x("xdotool", "mousemove", str(int(place["X"]) + 10), str(int(place["Y"]) + 10), "click", "3")
    # The menu is a new top-level window; wait until it is mapped before typing into it.
    wait_for(lambda: menu_shown(window, before), 10, "the tray menu")
    x("xdotool", "key", *(["Down"] * item + list(then)))


CTRL_ALT_A = {"ctrl": True, "alt": True, "shift": False, "win": False, "vk": 65}


def pen_clear(instance):
    """The pen tool's "clear" action in the state document."""
    status, state = instance.api("GET", "/api/state")
    assert status == 200, state
    tool = next(t for t in state["tools"] if t["id"] == "pen")
    return next(a for a in tool["actions"] if a["id"] == "clear")


SETTINGS_TITLE = "Dorivo の設定"
SETTINGS_TOOLS = ("pen",)  # bundled tools copied beside the test tool of the settings tests


def settings_window():
    found = x("xdotool", "search", "--onlyvisible", "--name", "^%s$" % SETTINGS_TITLE).stdout.split()
    return found[-1] if found else None


def window_document(instance):
    status, body = instance.api("GET", "/api/test/window")
    assert status == 200, body
    return body


def wait_for_window_document(instance, expected, what):
    wait_for(lambda: window_document(instance) == expected, 30, what)


def focus(window):
    """Gives the window the keyboard focus (there is no window manager to do it on a click)."""
    x("xdotool", "windowfocus", "--sync", window)
    wait_for(lambda: x("xdotool", "getwindowfocus").stdout.strip() == window, 15, "the focus")


def close_settings(instance):
    window = wait_for(settings_window, 30, "the settings window")
    focus(window)
    x("xdotool", "key", "alt+F4")
    wait_for_window_document(instance, {"open": False}, "the settings window to close")


def double_click_tray_icon():
    window = wait_for(lambda: tray_shown() and tray_window(), 30, "the notification icon")
    geometry = x("xdotool", "getwindowgeometry", "--shell", window).stdout
    place = dict(line.split("=") for line in geometry.split())
    x("xdotool", "mousemove", str(int(place["X"]) + 10), str(int(place["Y"]) + 10),
      "click", "--repeat", "2", "--delay", "60", "1")


def window_geometry(window):
    geometry = x("xdotool", "getwindowgeometry", "--shell", window).stdout
    place = dict(line.split("=") for line in geometry.split())
    return int(place["X"]), int(place["Y"]), int(place["WIDTH"]), int(place["HEIGHT"])


def set_dpi(dpi):
    """The prefix's display DPI, read by each Wine process as it starts."""
    for key in ("HKCU\\Control Panel\\Desktop", "HKCC\\Software\\Fonts"):
        subprocess.run([WINE, "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                       env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                       check=True)


def draw_own_frames():
    """With no window manager on the display, Wine draws the frames itself, so that an X window
    is the whole Windows window and its size the size the program gave it."""
    subprocess.run([WINE, "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Decorated", "/t", "REG_SZ",
                    "/d", "N", "/f"], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60, check=True)


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], env=environment, check=True, timeout=60)
    return path


def screenshot_folder():
    """DORIVO_E2E_SCREENSHOTS keeps the window pictures after the run; else they go with it."""
    folder = os.environ.get("DORIVO_E2E_SCREENSHOTS") or os.path.join(scratch, "screenshots")
    os.makedirs(folder, exist_ok=True)
    return folder


def window_picture(window, path):
    """The window alone (Wine draws its frame, so the X window is all of it)."""
    subprocess.run(["import", "-window", window, path], env=environment, check=True, timeout=60)
    return path


def picture_rows(path):
    """The picture's rows of RGB bytes, read through ImageMagick (P6 "width height" 255 header)."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True,
                          timeout=60).stdout
    _, size, _, pixels = data.split(b"\n", 3)
    width, height = map(int, size.split())
    return [pixels[row * width * 3:(row + 1) * width * 3] for row in range(height)]


def changes(before, after):
    """Where two pictures of one window differ: (top, bottom, left, right) in pixels for each run
    of neighbouring rows that differ, the columns spanning that run's differing pixels."""
    first, second = picture_rows(before), picture_rows(after)
    assert len(first) == len(second) and len(first[0]) == len(second[0]), (before, after)
    found = []
    for y, (one, two) in enumerate(zip(first, second)):
        if one == two:
            continue
        columns = [i // 3 for i in range(0, len(one), 3) if one[i:i + 3] != two[i:i + 3]]
        if found and found[-1][1] == y - 1:
            top, _, left, right = found[-1]
            found[-1] = (top, y, min(left, columns[0]), max(right, columns[-1]))
        else:
            found.append((y, y, columns[0], columns[-1]))
    return found


def qr_codes(path):
    """The texts of the QR codes zbarimg finds in the picture."""
    decoded = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True, text=True, timeout=60)
    return decoded.stdout.split()


def drag(from_x, from_y, to_x, to_y):
    x("xdotool", "mousemove", str(from_x), str(from_y), "mousedown", "1")
    for step in range(1, 11):
        x("xdotool", "mousemove", str(from_x + (to_x - from_x) * step // 10),
          str(from_y + (to_y - from_y) * step // 10))
    x("xdotool", "mouseup", "1")


def settings_tools_folder():
    """The bundled pen tool and a test tool with an iPad page, for the settings window's pages."""
    tools = os.path.join(scratch, "settings-tools")
    if os.path.isdir(tools):
        return tools
    for name in SETTINGS_TOOLS:
        shutil.copytree(os.path.join(dist, "tools", name), os.path.join(tools, name))
    public = os.path.join(tools, "relaytest", "public")
    os.makedirs(public)
    with open(os.path.join(tools, "relaytest", "tool.json"), "w", encoding="utf-8") as f:
        json.dump({"id": "relaytest", "name": "relay", "version": "1", "dock": "/dock.html",
                   "view": "/view.html", "ipad": "/ipad.html", "howto": ["one", "two"],
                   "actions": [{"id": "go", "name": "go"}]}, f)
    for name in ("dock.html", "view.html", "ipad.html"):
        with open(os.path.join(public, name), "w", encoding="utf-8") as f:
            f.write("<!doctype html><title>%s</title>" % name)
    return tools


class WindowsProgram(unittest.TestCase):
    def setUp(self):
        ran.setdefault(self.id().split(".")[-1], "ran")

    def test_first_start_creates_settings_and_serves(self):
        first = Instance(self, "first")
        with open(os.path.join(dist, "app.json"), encoding="utf-8") as f:
            self.assertEqual(first.settings["port"], json.load(f)["port"])
        self.assertEqual(len(first.key), 16)
        status, body = request(first.port, "GET", "/")
        self.assertEqual(status, 200)
        self.assertIn(RUNNING_TEXT, body.decode())
        # A tool's own origin serves its public folder; a wrong key is refused.
        status, body = request(first.port, "GET", "/dock.html", first.origin("pen"))
        self.assertEqual(status, 200)
        self.assertIn(b"<", body)
        status, _ = request(first.port, "GET", "/dock.html", "pen-%s.localhost:%d" % ("x" * 16, first.port))
        self.assertEqual(status, 403)
        status, _ = request(first.port, "GET", "/__vaskel/alive", first.origin("pen"))
        self.assertEqual(status, 204)

    def test_second_start_hands_over_and_quit_ends_the_first(self):
        first = Instance(self, "handover")
        for extra in ([], ["--background"], ["--open-settings"], ["--background", "--open-settings"]):
            with self.subTest(extra=extra):
                code, out, err = run(first.same_folder(*extra))
                self.assertEqual(code, 0, err)
                self.assertEqual(err, "")
        self.assertTrue(first.run.running())
        self.assertEqual(request(first.port, "GET", "/")[0], 200)

        code, _, err = run(first.same_folder("--quit"))
        self.assertEqual(code, 0, err)
        self.assertEqual(first.run.wait(10), 0)
        with self.assertRaises(OSError):
            request(first.port, "GET", "/")
        # Nothing runs any more: --quit still succeeds.
        code, out, err = run(first.same_folder("--quit"))
        self.assertEqual((code, out, err), (0, "", ""))

    def test_two_starts_at_once_leave_one_instance(self):
        data = os.path.join(scratch, "race")
        args = ["--console", "--data-dir", win(data)]
        starts = [Run(args), Run(args)]
        # Whichever lost the race hands over (exit 0) once the winner is ready; the winner runs on.
        ended = wait_for(lambda: [s for s in starts if not s.running()], 60, "one start to hand over")
        self.assertEqual(len(ended), 1)
        self.assertEqual(ended[0].wait(), 0)
        self.assertEqual(ended[0].err, "")
        winner = next(s for s in starts if s is not ended[0])
        self.assertEqual(run(["--quit", "--data-dir", win(data)])[0], 0)
        self.assertEqual(winner.wait(15), 0)

    def test_quit_without_an_instance_shows_nothing(self):
        code, out, err = run(["--quit", "--data-dir", win(os.path.join(scratch, "never"))])
        self.assertEqual((code, out, err), (0, "", ""))

    def test_bad_command_lines_exit_1_with_their_message(self):
        rows = [
            (["--data-dir"], USAGE),
            (["--data-dir", "--quit"], USAGE),
            (["--tools-dir"], USAGE),
            (["--run-key"], USAGE),
            (["--data-dir=C:\\x"], USAGE),
            (["--Quit"], USAGE),
            (["stray"], USAGE),
            (["--run-key", "\\Software\\X"], "--run-key は HKCU の下の道を指定してください"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                code, out, err = run(["--console"] + args)
                self.assertEqual(code, 1)
                self.assertEqual(err, message + "\r\n")
                self.assertEqual(out, "")
        # With --quit and without --console nothing is shown; the code is still 1.
        code, out, err = run(["--quit", "--bogus"])
        self.assertEqual((code, out, err), (1, "", ""))

    def test_error_without_console_shows_a_box_captioned_with_the_app_name(self):
        # A usage error comes before app.json is read; the box still finds the name there.
        named = os.path.join(scratch, "dist-named")
        shutil.copytree(dist, named)
        with open(os.path.join(named, "app.json"), encoding="utf-8") as f:
            app = json.load(f)
        app["name"] = "ドリボ試験"
        with open(os.path.join(named, "app.json"), "w", encoding="utf-8") as f:
            json.dump(app, f, ensure_ascii=False)
        started = Run(["--bogus"], exe=os.path.join(named, "Dorivo.exe"))
        box = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name", "^ドリボ試験$").stdout.split(),
                       60, "the error box")[0]
        self.assertTrue(started.running())
        x("xdotool", "windowfocus", "--sync", box)
        x("xdotool", "key", "--window", box, "Return")
        self.assertEqual(started.wait(30), 1)
        self.assertEqual((started.out, started.err), ("", ""))

    def test_port_in_use_is_reported_and_leaves_nothing_running(self):
        first = Instance(self, "holder")
        # A second data folder starts on the same (default) port, which the first one holds.
        data = os.path.join(scratch, "blocked")
        code, out, err = run(["--console", "--data-dir", win(data)], timeout=60)
        settings = win(os.path.join(data, "settings.json"))
        self.assertEqual(code, 1)
        # The sentence whole on the first line; a port free right now on the next.
        suggested = re.fullmatch("ポート %d がほかのアプリに使われているので、起動できませんでした。%s"
                                 " の port を、ほかの番号（例 47830）に変えてから起動し直してください。\n"
                                 "ほかのアプリを終わらせてから起動し直してもかまいません。"
                                 "いま空いているのは ([0-9]+) です。\r\n"
                                 % (first.port, re.escape(settings)), err)
        self.assertIsNotNone(suggested, err)
        # The port suggested is one that is free, not the one in use.
        self.assertNotEqual(int(suggested.group(1)), first.port)
        self.assertFalse(port_open(int(suggested.group(1))))
        # Its instance objects are gone with it: --quit for that folder finds nothing.
        self.assertEqual(run(["--quit", "--data-dir", win(data)])[0], 0)

    def test_two_data_folders_run_side_by_side(self):
        first = Instance(self, "sideA")
        has_api = first.api("GET", "/api/state")[0] == 200
        if has_api:
            status, _ = first.api("POST", "/api/keys", {"tool": "pen", "action": "clear", "key": CTRL_ALT_A})
            self.assertEqual(status, 200)
            with open(os.path.join(first.data, "settings.json"), encoding="utf-8") as f:
                first.settings = json.load(f)
        # The second folder's settings carry the same binding, which the first instance holds.
        other = dict(first.settings, port=free_port(), lanPort=free_port())
        second = Instance(self, "sideB", settings=other)
        self.assertNotEqual(first.port, second.port)
        self.assertEqual(request(first.port, "GET", "/")[0], 200)
        self.assertEqual(request(second.port, "GET", "/")[0], 200)
        if has_api:
            self.assertEqual(pen_clear(first)["ok"], True)
            # Held by another program: kept in the settings, but not live.
            action = pen_clear(second)
            self.assertEqual((action["key"], action["ok"]), (CTRL_ALT_A, False))
            status, body = second.api("POST", "/api/keys", {"tool": "pen", "action": "clear", "key": CTRL_ALT_A})
            self.assertEqual((status, body), (409, {"message": "このキーはほかのアプリが使っています"}))
        else:
            ran[self.id().split(".")[-1]] = "ran without the hotkey part: no control API in this build"
        self.assertEqual(run(second.same_folder("--quit"))[0], 0)
        self.assertEqual(second.run.wait(10), 0)
        self.assertTrue(first.run.running())

    def test_broken_app_json_and_missing_pair_folder_end_start_up(self):
        broken = os.path.join(scratch, "dist-broken")
        shutil.copytree(dist, broken)
        with open(os.path.join(broken, "app.json"), "w") as f:
            f.write("{\"name\": \"Dorivo\",")
        code, _, err = run(["--console", "--data-dir", win(os.path.join(scratch, "b1"))],
                           exe=os.path.join(broken, "Dorivo.exe"))
        self.assertEqual(code, 1)
        self.assertEqual(err, "JSON の形が不正です\n%s\nDorivo のファイルが足りないか、壊れています。"
                         "Dorivo を入れ直してください。\r\n" % win(os.path.join(broken, "app.json")))

        nopair = os.path.join(scratch, "dist-nopair")
        shutil.copytree(dist, nopair)
        shutil.rmtree(os.path.join(nopair, "pair"))
        code, _, err = run(["--console", "--data-dir", win(os.path.join(scratch, "b2"))],
                           exe=os.path.join(nopair, "Dorivo.exe"))
        self.assertEqual((code, err), (1, "設定のフォルダーが見つかりません\n%s\nDorivo のファイルが足りないか、"
                                       "壊れています。Dorivo を入れ直してください。\r\n"
                                       % win(os.path.join(nopair, "pair"))))

    def test_tray_menu_copies_the_dock_address_and_quits(self):
        first = Instance(self, "tray")
        # "OBS に貼る住所をコピー" is a submenu of the bundled tools, in the order of their ids;
        # each copies its own address.
        for position, tool in enumerate(("caption", "counter", "pen", "timer")):
            keys = ["Right"] + ["Down"] * position + ["Return"]
            with self.subTest(tool=tool):
                # Something else on the clipboard first, so the check below sees this copy.
                subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"before",
                               env=environment, timeout=10)
                open_tray_menu_and_choose(2, keys)
                expected_tail = "/start/start.html#%s-%s.localhost:%d/dock.html" % (tool, first.key, first.port)
                clipboard = wait_for(lambda: (lambda text: text if text.endswith(expected_tail) else None)(
                    x("xclip", "-o", "-selection", "clipboard").stdout), 15, "the dock address on the clipboard")
                self.assertTrue(clipboard.startswith("file:///Z:/"), clipboard)
                if first.api("GET", "/api/state")[0] == 200:
                    self.assertIn(clipboard, json.dumps(first.api("GET", "/api/state")[1], ensure_ascii=False))

        open_tray_menu_and_choose(3)  # "終わる"
        self.assertEqual(first.run.wait(15), 0)
        wait_for(lambda: not tray_shown(), 10, "the icon to go away")

    def test_actions_reach_event_streams(self):
        first = Instance(self, "press")
        first.require_api()
        stream = EventStream(first, "pen")
        self.addCleanup(stream.close)
        status, _ = first.api("POST", "/api/test/press", {"tool": "pen", "action": "clear"})
        self.assertEqual(status, 200)
        self.assertIn(ACTION_CLEAR, stream.read_until(ACTION_CLEAR))

    def test_relay_between_an_ipad_page_and_a_dock_page(self):
        tools = os.path.join(scratch, "relay-tools")
        public = os.path.join(tools, "relaytest", "public")
        os.makedirs(public, exist_ok=True)
        with open(os.path.join(tools, "relaytest", "tool.json"), "w", encoding="utf-8") as f:
            json.dump({"id": "relaytest", "name": "relay", "version": "1", "dock": "/dock.html",
                       "view": "/view.html", "ipad": "/ipad.html", "howto": []}, f)
        for name in ("dock.html", "view.html", "ipad.html"):
            with open(os.path.join(public, name), "w", encoding="utf-8") as f:
                f.write("<!doctype html><title>%s</title>" % name)
        key = "".join(random.choice("abcdefghijklmnopqrstuvwxyz234567") for _ in range(16))
        first = Instance(self, "relay", tools=tools,
                         settings={"version": 1, "key": key, "port": free_port(), "lanPort": free_port(),
                                   "tools": {}, "keys": {}})
        first.require_api()
        status, started = first.api("POST", "/api/test/ipad", {"on": True, "tool": "relaytest", "ip": "127.0.0.1"})
        self.assertEqual(status, 200)
        lan_port = first.settings["lanPort"]
        lan = "127.0.0.1:%d" % lan_port
        self.assertEqual(started, {"url": "http://%s/" % lan, "code": started["code"], "port": lan_port})

        status, page = request(lan_port, "GET", "/", lan)
        self.assertEqual(status, 200)
        self.assertIn(b"<html lang=\"ja\">", page)
        pairing = {"Origin": "http://" + lan, "Content-Type": "application/json"}
        connection = http.client.HTTPConnection("127.0.0.1", lan_port, timeout=10)
        connection.request("POST", "/__vaskel/pair", body=json.dumps({"code": started["code"].lower()}),
                           headers=dict(pairing, Host=lan))
        answer = connection.getresponse()
        self.assertEqual((answer.status, json.loads(answer.read())), (200, {"next": "/ipad.html"}))
        cookie = answer.getheader("Set-Cookie").split(";")[0]
        connection.close()

        dock = EventStream(first, "relaytest")
        self.addCleanup(dock.close)
        dock.read_until(b'event: ipad\ndata: {"connected":false}\n\n')
        ipad = socket.create_connection(("127.0.0.1", lan_port), timeout=15)
        self.addCleanup(ipad.close)
        ipad.sendall(("GET /__vaskel/relay HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n\r\n" % (lan, cookie)).encode())
        received = b""
        while b'event: dock\ndata: {"connected":true}\n\n' not in received:
            chunk = ipad.recv(4096)
            self.assertTrue(chunk, received)
            received += chunk
        self.assertIn(b"retry: 3000\n\n", received)
        dock.read_until(b'event: ipad\ndata: {"connected":true}\n\n')

        status, body = request(lan_port, "POST", "/__vaskel/relay", lan, {"x": 1}, dict(pairing, Cookie=cookie))
        self.assertEqual((status, body), (202, b"{}"))
        dock.read_until(b'event: relay\ndata: {"x": 1}\n\n')
        dock_host = first.origin("relaytest")
        status, body = request(first.port, "POST", "/__vaskel/relay", dock_host, {"y": 2},
                               {"Origin": "http://" + dock_host, "Content-Type": "application/json"})
        self.assertEqual((status, body), (202, b"{}"))
        while b'event: msg\ndata: {"y": 2}\n\n' not in received:
            chunk = ipad.recv(4096)
            self.assertTrue(chunk, received)
            received += chunk

        # Five wrong codes in a new session end it from the LAN side; the tray window reaps it
        # when its listener says so, and the program still quits cleanly afterwards.
        self.assertEqual(first.api("POST", "/api/test/ipad", {"on": False})[0], 200)
        dock.read_until(b'event: ipad\ndata: {"connected":false}\n\n')
        status, again = first.api("POST", "/api/test/ipad", {"on": True, "tool": "relaytest", "ip": "127.0.0.1"})
        self.assertEqual(status, 200)
        wrong = "2" if again["code"][0] != "2" else "3"
        for left in (4, 3, 2, 1, 0):
            status, body = request(lan_port, "POST", "/__vaskel/pair", lan, {"code": wrong * 6}, pairing)
            self.assertEqual((status, json.loads(body)), (401, {"left": left}))
        wait_for(lambda: not port_open(lan_port), 10, "the LAN listener to close")
        first.quit()
        self.assertEqual(first.run.wait(30), 0)

    def test_hotkey_bound_over_the_api_fires_on_a_real_key_press(self):
        first = Instance(self, "hotkey")
        first.require_api()
        status, state = first.api("POST", "/api/keys", {"tool": "pen", "action": "clear", "key": CTRL_ALT_A})
        self.assertEqual(status, 200, state)
        self.assertEqual(pen_clear(first)["ok"], True)

        stream = EventStream(first, "pen")
        self.addCleanup(stream.close)
        # Wine delivers a registered hotkey only while one of its windows holds the keyboard focus;
        # a window of another Wine process in the same prefix is enough.
        holder = subprocess.Popen([WINE, "notepad"], env=environment, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        window = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name", "Notepad").stdout.split(),
                          60, "the focus-holding window")[0]
        # Under load the focus may take a moment to settle, so a press that found no focused Wine
        # window is repeated (the stream then shows the first action that got through).
        for _ in range(5):
            x("xdotool", "windowfocus", "--sync", window)
            wait_for(lambda: x("xdotool", "getwindowfocus").stdout.strip() == window, 15, "the focus")
            x("xdotool", "key", "ctrl+alt+a", check=True)
            if stream.wait_for(ACTION_CLEAR, 5):
                break
        self.assertIn(ACTION_CLEAR, stream.read_until(ACTION_CLEAR))

    def test_settings_window_opens_from_the_menu_a_double_click_and_a_second_start(self):
        first = Instance(self, "settings-open")
        first.require_api()
        self.assertEqual(window_document(first), {"open": False})

        open_tray_menu_and_choose(1)  # "設定を開く"
        wait_for_window_document(first, {"open": True, "tab": 0}, "the window from the menu")
        window = wait_for(settings_window, 30, "the settings window")
        # The tab control has the focus: the arrow keys walk the tabs, and the API follows.
        focus(window)
        for key, tab in (("Right", 1), ("Right", 2), ("Right", 3), ("Left", 2)):
            x("xdotool", "key", key)
            wait_for_window_document(first, {"open": True, "tab": tab}, "tab %d" % tab)
        close_settings(first)

        # Opened again, it starts on the tools tab; a second double-click only brings it forward.
        double_click_tray_icon()
        wait_for_window_document(first, {"open": True, "tab": 0}, "the window from a double-click")
        double_click_tray_icon()
        time.sleep(1)
        self.assertEqual(len(x("xdotool", "search", "--name", "^%s$" % SETTINGS_TITLE).stdout.split()), 1)
        close_settings(first)

        code, _, err = run(first.same_folder())
        self.assertEqual(code, 0, err)
        wait_for_window_document(first, {"open": True, "tab": 0}, "the window from a second start")
        close_settings(first)

    def test_settings_pages_at_96_and_144_dpi_with_a_relay_running(self):
        shots = screenshot_folder()
        draw_own_frames()
        self.addCleanup(set_dpi, 96)
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                set_dpi(dpi)
                key = "".join(random.choice("abcdefghijklmnopqrstuvwxyz234567") for _ in range(16))
                first = Instance(self, "settings-%d" % dpi, tools=settings_tools_folder(),
                                 settings={"version": 1, "key": key, "port": free_port(),
                                           "lanPort": free_port(), "tools": {}, "keys": {}})
                first.require_api()
                status, started = first.api("POST", "/api/test/ipad",
                                            {"on": True, "tool": "relaytest", "ip": "127.0.0.1"})
                self.assertEqual(status, 200, started)

                self.assertEqual(run(first.same_folder("--open-settings"))[0], 0)
                wait_for_window_document(first, {"open": True, "tab": 0}, "the settings window")
                window = wait_for(settings_window, 30, "the settings window")
                # Wine draws the frame, so the X window is the whole window.
                left, top, width, height = window_geometry(window)
                self.assertEqual((width, height), {96: (560, 520), 144: (840, 780)}[dpi])
                focus(window)
                for tab, name in enumerate(("tools", "keys", "ipad", "others")):
                    if tab:
                        x("xdotool", "key", "Right")
                    wait_for_window_document(first, {"open": True, "tab": tab}, "tab %d" % tab)
                    time.sleep(1.5)  # the page's controls repaint after the switch
                    path = screenshot(os.path.join(shots, "settings-%d-%s.png" % (dpi, name)))
                    if name == "ipad":
                        decoded = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True,
                                                 text=True, timeout=60)
                        self.assertEqual(decoded.stdout.strip(), started["url"], decoded.stderr)

                # Its frame's corner dragged far inwards, the window stops at its minimum size.
                drag(left + width - 2, top + height - 2, left + 100, top + 100)
                self.assertEqual(window_geometry(window)[2:], {96: (520, 510), 144: (780, 765)}[dpi])
                # The fullest page still fits at that size.
                x("xdotool", "key", "Left")
                wait_for_window_document(first, {"open": True, "tab": 2}, "the iPad tab")
                time.sleep(1.5)
                smallest = screenshot(os.path.join(shots, "settings-%d-ipad-smallest.png" % dpi))
                self.assertEqual(qr_codes(smallest), [started["url"]])
                close_settings(first)
                first.quit()

    def test_open_settings_window_follows_api_changes_and_takes_bound_keys(self):
        shots = screenshot_folder()
        draw_own_frames()
        # Not a first start: the first start's balloon would be drawn over the window's pictures.
        key = "".join(random.choice("abcdefghijklmnopqrstuvwxyz234567") for _ in range(16))
        first = Instance(self, "settings-live", tools=settings_tools_folder(),
                         settings={"version": 1, "key": key, "port": free_port(), "lanPort": free_port(),
                                   "tools": {}, "keys": {}})
        first.require_api()
        status, state = first.api("POST", "/api/keys", {"tool": "pen", "action": "clear", "key": CTRL_ALT_A})
        self.assertEqual(status, 200, state)
        stream = EventStream(first, "pen")
        self.addCleanup(stream.close)
        self.assertEqual(run(first.same_folder("--open-settings"))[0], 0)
        wait_for_window_document(first, {"open": True, "tab": 0}, "the settings window")
        window = wait_for(settings_window, 30, "the settings window")
        focus(window)

        # The second tool ("relay"), selected with the keyboard, stays selected while the API turns
        # it off and on again: of the whole window only its "使う" box changes.
        x("xdotool", "key", "Tab", "Down")
        time.sleep(1)
        selected = window_picture(window, os.path.join(shots, "live-tools-relay-selected.png"))
        self.assertEqual(first.api("POST", "/api/tools/relaytest", {"enabled": False})[0], 200)
        time.sleep(1)
        off = window_picture(window, os.path.join(shots, "live-tools-relay-turned-off.png"))
        changed = changes(selected, off)
        self.assertEqual(len(changed), 1, changed)
        self.assertLessEqual(changed[0][1] - changed[0][0], 24, changed)
        self.assertEqual(first.api("POST", "/api/tools/relaytest", {"enabled": True})[0], 200)
        time.sleep(1)
        self.assertEqual(changes(selected, window_picture(window, os.path.join(scratch, "on-again.png"))), [])

        # A bound combination pressed while the key box has the focus lands in the box and fires
        # nothing; with the focus on the next button the same press fires the action.
        x("xdotool", "key", "shift+Tab", "Right")
        wait_for_window_document(first, {"open": True, "tab": 1}, "the keys tab")
        # The tool filter, the list, then the key box.
        x("xdotool", "key", "Tab", "Tab", "Tab")
        time.sleep(1)
        empty = window_picture(window, os.path.join(scratch, "empty-box.png"))
        x("xdotool", "key", "ctrl+alt+a", check=True)
        self.assertFalse(stream.wait_for(ACTION_CLEAR, 1), stream.received)
        time.sleep(0.5)
        caught = window_picture(window, os.path.join(shots, "live-keys-box-caught-ctrl-alt-a.png"))
        self.assertTrue(any(right - left > 20 for _, _, left, right in changes(empty, caught)),
                        changes(empty, caught))
        x("xdotool", "key", "Tab")
        time.sleep(0.5)
        x("xdotool", "key", "ctrl+alt+a", check=True)
        self.assertTrue(stream.wait_for(ACTION_CLEAR, 10), stream.received)
        close_settings(first)

    def test_settings_ipad_page_follows_the_relay_until_it_ends(self):
        shots = screenshot_folder()
        draw_own_frames()
        key = "".join(random.choice("abcdefghijklmnopqrstuvwxyz234567") for _ in range(16))
        first = Instance(self, "settings-relay", tools=settings_tools_folder(),
                         settings={"version": 1, "key": key, "port": free_port(), "lanPort": free_port(),
                                   "tools": {}, "keys": {}})
        first.require_api()
        status, started = first.api("POST", "/api/test/ipad", {"on": True, "tool": "relaytest", "ip": "127.0.0.1"})
        self.assertEqual(status, 200, started)
        self.assertEqual(run(first.same_folder("--open-settings"))[0], 0)
        window = wait_for(settings_window, 30, "the settings window")
        focus(window)
        x("xdotool", "key", "Right", "Right")
        wait_for_window_document(first, {"open": True, "tab": 2}, "the iPad tab")

        # The iPad pairs and holds its relay stream; the status line changes once a dock page of
        # the tool opens its event stream. It starts at the page's left edge, unlike the countdown
        # beside the QR code, which changes every second.
        lan_port = first.settings["lanPort"]
        lan = "127.0.0.1:%d" % lan_port
        pairing = {"Origin": "http://" + lan, "Content-Type": "application/json"}
        connection = http.client.HTTPConnection("127.0.0.1", lan_port, timeout=10)
        connection.request("POST", "/__vaskel/pair", body=json.dumps({"code": started["code"]}),
                           headers=dict(pairing, Host=lan))
        answer = connection.getresponse()
        self.assertEqual(answer.status, 200, answer.read())
        cookie = answer.getheader("Set-Cookie").split(";")[0]
        connection.close()
        ipad = socket.create_connection(("127.0.0.1", lan_port), timeout=15)
        self.addCleanup(ipad.close)
        ipad.sendall(("GET /__vaskel/relay HTTP/1.1\r\nHost: %s\r\nCookie: %s\r\n\r\n" % (lan, cookie)).encode())
        received = b""
        for marker in (b'event: dock\ndata: {"connected":false}\n\n', None):
            if marker is None:
                time.sleep(1.5)  # the page reads the relay's state once a second
                waiting = window_picture(window, os.path.join(shots, "live-ipad-no-dock-page.png"))
                dock = EventStream(first, "relaytest")
                self.addCleanup(dock.close)
                marker = b'event: dock\ndata: {"connected":true}\n\n'
            while marker not in received:
                chunk = ipad.recv(4096)
                self.assertTrue(chunk, received)
                received += chunk
        time.sleep(1.5)
        joined = window_picture(window, os.path.join(shots, "live-ipad-dock-page-open.png"))
        width = len(picture_rows(joined)[0]) // 3
        self.assertTrue(any(left < width // 4 for _, _, left, _ in changes(waiting, joined)),
                        changes(waiting, joined))
        self.assertEqual(qr_codes(joined), [started["url"]])

        # Five wrong codes in a new session end it: the QR code goes and the end sentence shows
        # ("合い言葉を 5 回まちがえたので切りました", in the picture).
        self.assertEqual(first.api("POST", "/api/test/ipad", {"on": False})[0], 200)
        status, again = first.api("POST", "/api/test/ipad", {"on": True, "tool": "relaytest", "ip": "127.0.0.1"})
        self.assertEqual(status, 200, again)
        wrong = "2" if again["code"][0] != "2" else "3"
        for left in (4, 3, 2, 1, 0):
            status, body = request(lan_port, "POST", "/__vaskel/pair", lan, {"code": wrong * 6}, pairing)
            self.assertEqual((status, json.loads(body)), (401, {"left": left}))
        wait_for(lambda: not port_open(lan_port), 10, "the LAN listener to close")
        time.sleep(1.5)
        ended = window_picture(window, os.path.join(shots, "live-ipad-ended-after-five-wrong-codes.png"))
        self.assertEqual(qr_codes(ended), [])
        self.assertTrue(any(left < width // 4 for _, _, left, _ in changes(joined, ended)),
                        changes(joined, ended))
        close_settings(first)

    def test_start_with_windows_writes_the_test_key(self):
        run_key = "Software\\DorivoE2E\\Run"
        first = Instance(self, "autostart", extra=["--run-key", run_key])
        first.require_api()
        status, body = first.api("POST", "/api/autostart", {"enabled": True})
        self.assertEqual((status, body), (200, {"autostart": True}))
        query = subprocess.run([WINE, "reg", "query", "HKCU\\" + run_key, "/v", "Dorivo"], env=environment,
                               capture_output=True, timeout=60)
        text = query.stdout.decode("utf-8", "replace")
        self.assertEqual(query.returncode, 0, text)
        self.assertIn("--background", text)
        self.assertIn("--data-dir", text)
        self.assertIn("Dorivo.exe", text)
        status, body = first.api("POST", "/api/autostart", {"enabled": False})
        self.assertEqual((status, body), (200, {"autostart": False}))
        query = subprocess.run([WINE, "reg", "query", "HKCU\\" + run_key, "/v", "Dorivo"], env=environment,
                               capture_output=True, timeout=60)
        self.assertNotEqual(query.returncode, 0)

    def test_damaged_settings_keep_their_key_and_the_user_is_told_in_a_box(self):
        shots = screenshot_folder()
        draw_own_frames()
        data = os.path.join(scratch, "damaged")
        os.makedirs(data, exist_ok=True)
        key, port = "damagedsettings2", free_port()
        # A comma too many after an edit by hand, and a comment.
        with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
            f.write('{\n  "version": 1,\n  "key": "%s",\n  // mine\n  "port": %d,\n  "tools": {},\n}\n'
                    % (key, port))
        before = visible_windows()
        first = Instance(self, "damaged")
        # The key and the port were kept: every address pasted into OBS still works.
        self.assertEqual((first.key, first.port), (key, port))
        self.assertEqual(len([n for n in os.listdir(data) if n.startswith("settings.broken-")]), 1)
        self.assertIn("settings.json が壊れていたので、読めたところを使って起動しました。", first.run.out)
        # The box is shown once the tray is up, and the server answers meanwhile.
        box = wait_for(lambda: [w for w in x("xdotool", "search", "--onlyvisible", "--name", "^Dorivo$")
                                .stdout.split() if w not in before], 30, "the repair box")[-1]
        self.assertEqual(request(first.port, "GET", "/")[0], 200)
        time.sleep(1.0)  # drawn whole
        window_picture(box, os.path.join(shots, "settings-repaired-box.png"))
        focus(box)
        x("xdotool", "key", "Return")
        wait_for(lambda: box not in visible_windows(), 30, "the box to close")

    def test_a_taken_port_is_offered_a_free_one_in_the_box(self):
        shots = screenshot_folder()
        draw_own_frames()
        holder = Instance(self, "port-holder")
        data = os.path.join(scratch, "port-offer")
        os.makedirs(data, exist_ok=True)
        key = "portofferkeyabcd"
        with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 1, "key": key, "port": holder.port, "tools": {}}, f)
        before = visible_windows()
        # Without --console, as a user starts it: the error comes as a box with a question.
        started = Run(["--data-dir", win(data)])
        self.addCleanup(lambda: started.running() and run(["--data-dir", win(data), "--quit"]))
        box = wait_for(lambda: [w for w in x("xdotool", "search", "--onlyvisible", "--name", "^Dorivo$")
                                .stdout.split() if w not in before], 60, "the port box")[-1]
        time.sleep(1.0)
        window_picture(box, os.path.join(shots, "port-offer-box.png"))
        focus(box)
        x("xdotool", "key", "Return")  # "はい", the default button

        def saved_port():
            with open(os.path.join(data, "settings.json"), encoding="utf-8") as f:
                return json.load(f)["port"]
        new_port = wait_for(lambda: saved_port() != holder.port and saved_port(), 30, "the new port saved")
        wait_for(lambda: port_open(new_port), 60, "Dorivo on the new port")
        self.assertTrue(started.running())
        with open(os.path.join(data, "settings.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["key"], key)  # only the port changed
        self.assertEqual(run(["--data-dir", win(data), "--quit"])[0], 0)
        self.assertEqual(started.wait(30), 0)

    def test_settings_window_keyboard_like_a_property_sheet(self):
        first = Instance(self, "keyboard")
        first.require_api()
        self.assertEqual(run(first.same_folder("--open-settings"))[0], 0)
        wait_for_window_document(first, {"open": True, "tab": 0}, "the settings window")
        window = wait_for(settings_window, 30, "the settings window")
        focus(window)
        for keys, tab in ((["ctrl+Tab"], 1), (["ctrl+Tab", "ctrl+Tab"], 3), (["ctrl+Tab"], 0),
                          (["ctrl+shift+Tab"], 3), (["ctrl+Prior"], 2), (["ctrl+Next"], 3)):
            x("xdotool", "key", *keys)
            wait_for_window_document(first, {"open": True, "tab": tab}, "tab %d after %s" % (tab, keys))
        x("xdotool", "key", "Escape")
        wait_for_window_document(first, {"open": False}, "Esc to close the window")

    def test_settings_window_works_like_a_windows_window(self):
        """Enter presses a field's button, Alt and a letter reach every control, Tab leaves the
        how-to box, the window reopens where it was, and a larger window is drawn anew whole."""
        shots = screenshot_folder()
        draw_own_frames()
        key = "".join(random.choice("abcdefghijklmnopqrstuvwxyz234567") for _ in range(16))
        run_key = "Software\\DorivoE2E\\Window"
        first = Instance(self, "window-habits", extra=["--run-key", run_key], tools=settings_tools_folder(),
                         settings={"version": 1, "key": key, "port": free_port(), "lanPort": free_port(),
                                   "tools": {}, "keys": {}})
        first.require_api()
        place_file = os.path.join(first.data, "window.json")
        # A place on a monitor that is gone: the window opens where Windows puts a new one.
        with open(place_file, "w", encoding="utf-8") as f:
            json.dump({"x": 5000, "y": 3000, "width": 700, "height": 600, "maximized": False}, f)
        self.assertEqual(run(first.same_folder("--open-settings"))[0], 0)
        window = wait_for(settings_window, 30, "the settings window")
        left, top, width, height = window_geometry(window)
        self.assertEqual((width, height), (560, 520))
        self.assertLess(left + width, 1280)
        focus(window)

        # Tab walks out of the how-to box to the tabs again, where Right shows the next page.
        # (the tools list, the box, the address, its button, the how-to box, out again)
        x("xdotool", "key", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Right")
        wait_for_window_document(first, {"open": True, "tab": 1}, "Tab out of the how-to box")
        # Alt and the label's letter reach the address field: two Tabs on, the how-to box.
        x("xdotool", "key", "ctrl+shift+Tab")
        wait_for_window_document(first, {"open": True, "tab": 0}, "the tools tab")
        x("xdotool", "key", "alt+a", "Tab", "Tab", "Tab", "Right")
        wait_for_window_document(first, {"open": True, "tab": 1}, "Alt+A, then Tab out of the how-to box")

        # On the others page: Alt+P reaches the port field, Enter saves what was typed there.
        x("xdotool", "key", "ctrl+Tab", "ctrl+Tab")
        wait_for_window_document(first, {"open": True, "tab": 3}, "the others tab")
        new_port = free_port()
        x("xdotool", "key", "alt+p", "End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace")
        x("xdotool", "type", str(new_port))
        x("xdotool", "key", "Return")
        wait_for(lambda: first._read_settings()["port"] == new_port, 30, "Enter to save the port")
        # Alt+W ticks start with Windows (on the test's own Run key).
        x("xdotool", "key", "alt+w")
        wait_for(lambda: first.api("GET", "/api/state")[1]["autostart"] is True, 30, "Alt+W to tick the box")

        # Made larger by its frame's corner, the window is drawn whole anew: the picture equals the
        # one taken after a change of page repaints everything.
        x("xdotool", "key", "ctrl+Tab")
        wait_for_window_document(first, {"open": True, "tab": 0}, "the tools tab")
        left, top, width, height = window_geometry(window)
        drag(left + width - 2, top + height - 2, left + width + 150, top + height + 90)
        time.sleep(1.5)
        grown = window_picture(window, os.path.join(shots, "settings-96-tools-enlarged.png"))
        self.assertEqual(window_geometry(window)[2:], (width + 152, height + 92))
        x("xdotool", "key", "ctrl+Tab")
        wait_for_window_document(first, {"open": True, "tab": 1}, "the keys tab")
        x("xdotool", "key", "ctrl+shift+Tab")
        wait_for_window_document(first, {"open": True, "tab": 0}, "the tools tab again")
        time.sleep(1.5)
        repainted = window_picture(window, os.path.join(scratch, "tools-repainted.png"))
        self.assertEqual(changes(grown, repainted), [])

        # Closed and opened again, it is where and as large as it was.
        before = window_geometry(window)
        close_settings(first)
        with open(place_file, encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]), before)
        self.assertEqual(run(first.same_folder("--open-settings"))[0], 0)
        window = wait_for(settings_window, 30, "the settings window again")
        self.assertEqual(window_geometry(window), before)
        close_settings(first)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + (["-v"] if os.environ.get("DORIVO_E2E_VERBOSE") else []) + sys.argv[2:])
