#!/usr/bin/env python3
"""The installer and the portable zip, built from a staged dist/windows by scripts/package.py and
checked under Wine: the silent install and what it leaves (files, Start menu, the "Apps" entry,
the start-with-Windows value the program itself would write), the installed Dorivo.exe starting,
answering and ending, refusals while it runs, the silent uninstall, and the pages of an
interactive install on a virtual display.

The Wine prefix, Xvfb and helpers are those of windows_e2e.py (one fresh prefix for the run,
copied from DORIVO_WINE_TEMPLATE when that names a prepared one). Every start of Dorivo uses the
prefix's own data folder with a settings.json on a free port, so nothing clashes with other runs.

Usage: installer_test.py [dist-folder [unittest arguments]]     (default: dist/windows)
Environment: DORIVO_E2E_SCREENSHOTS=<folder> keeps the pictures of the installer's pages there;
DORIVO_PACKAGES_OUT=<folder> makes the installer and zip there (and keeps them) instead of in the
run's scratch folder.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import windows_e2e as e2e  # noqa: E402  (the Wine machinery of the end-to-end suite)
import check_resources  # noqa: E402  (the PE reader of the resource checks)

DIST = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(e2e.REPO, "dist", "windows")
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Dorivo"
TEST_KEY = "abcdefghijklmnop"

packages = None  # folder with this run's setup.exe and portable zip
version = None


def setUpModule():
    global packages, version
    if not os.path.exists(os.path.join(DIST, "Dorivo.exe")):
        raise unittest.SkipTest("no Dorivo.exe in " + DIST)
    if not shutil.which("makensis"):
        raise unittest.SkipTest("makensis is missing (Debian package nsis)")
    e2e.DIST = DIST
    e2e.setUpModule()
    # One server for the whole run: without it each of the many short Wine commands here (reg,
    # the installers) would start Wine's services again.
    # A server left from preparing the prefix ends first, or it would stay the non-persistent one.
    subprocess.run([e2e.WINESERVER, "-w"], env=e2e.environment, timeout=120)
    subprocess.run([e2e.WINESERVER, "-p"], env=e2e.environment, timeout=60)
    packages = os.path.abspath(os.environ.get("DORIVO_PACKAGES_OUT") or os.path.join(e2e.scratch, "packages"))
    made = subprocess.run([sys.executable, os.path.join(e2e.REPO, "scripts", "package.py"), "--dist", DIST,
                           "--out", packages], capture_output=True, text=True, timeout=600)
    if made.returncode != 0:
        raise RuntimeError("package.py failed: " + made.stdout + made.stderr)
    with open(os.path.join(DIST, "app.json"), encoding="utf-8") as f:
        version = json.load(f)["version"]


def tearDownModule():
    e2e.tearDownModule()


def wine(*args, timeout=120):
    """Runs a Windows program to its end; gives its exit code and output. The output goes through
    a file, not a pipe: the first program of a prefix starts Wine's services, which inherit its
    handles and outlive it (the server is persistent here), so a pipe would never close."""
    with tempfile.TemporaryFile() as out:
        code = subprocess.run([e2e.WINE] + list(args), env=e2e.environment, stdout=out, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=timeout).returncode
        out.seek(0)
        return code, out.read().decode("utf-8", "replace")


def reg_values(key):
    """The values of a registry key as name -> (type, data), or None when the key is missing."""
    code, text = wine("reg", "query", key)
    if code != 0:
        return None
    values = {}
    for line in text.splitlines():
        found = re.match(r"^    (.+?)    (REG_\w+)    ?(.*)$", line)
        if found:
            values[found.group(1)] = (found.group(2), found.group(3))
    return values


def run_value():
    values = reg_values(RUN_KEY) or {}
    return values.get("Dorivo", (None, None))[1]


def unix(path):
    """The file behind a C: path of the prefix."""
    assert path[:3].upper() == "C:\\", path
    return os.path.join(e2e.environment["WINEPREFIX"], "drive_c", *path[3:].split("\\"))


def user_folder(*parts):
    """A folder of the prefix's user (Wine names the user after the Unix one)."""
    users = os.path.join(e2e.environment["WINEPREFIX"], "drive_c", "users")
    user = next(name for name in sorted(os.listdir(users)) if name not in ("Public", "public"))
    return os.path.join(users, user, *parts)


def installed_folder():
    return user_folder("AppData", "Local", "Programs", "Dorivo")


def shortcut():
    return user_folder("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Dorivo.lnk")


def data_folder():
    return user_folder("AppData", "Roaming", "Dorivo")


def setup_exe():
    return os.path.join(packages, "Dorivo-%s-setup.exe" % version)


def staged_files():
    found = {}
    for top, _, names in os.walk(DIST):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, DIST).replace(os.sep, "/")] = f.read()
    return found


def uninstaller_processes():
    """The uninstaller's running copies in this run's prefix. uninstall.exe hands its work to a
    copy of itself in %TEMP% (so that it can delete its own file) and returns at once."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read()
        except OSError:
            continue
        # NSIS runs the copy as %TEMP%\~nsu<n>.tmp\Un.exe.
        if b"WINEPREFIX=" + e2e.environment["WINEPREFIX"].encode() in environ and \
                re.search(rb"\\~nsu[0-9A-Fa-f]+\.tmp\\", command):
            found.append(pid)
    return found


def wait_for_uninstaller():
    # The copy runs from before uninstall.exe returns, so it cannot be missed here.
    e2e.wait_for(lambda: not uninstaller_processes(), 120, "the uninstaller to end")


def seed_settings():
    """settings.json in the default data folder, on a free port, before Dorivo first starts."""
    os.makedirs(data_folder(), exist_ok=True)
    port = e2e.free_port()
    with open(os.path.join(data_folder(), "settings.json"), "w", encoding="utf-8") as f:
        json.dump({"version": 1, "key": TEST_KEY, "port": port, "tools": {}}, f)
    return port


class Installed:
    """Dorivo.exe started from where the installer put it, by the Windows path the shortcut names
    (the program builds its start-with-Windows line from that path)."""

    def __init__(self, test, exe, port, *args):
        self.exe, self.port = exe, port
        self.process = subprocess.Popen([e2e.WINE, exe] + list(args), env=e2e.environment,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self.quit)
        e2e.wait_for(self.answers, 60, "the installed Dorivo on port %d" % port)

    def answers(self):
        if self.process.poll() is not None:
            raise AssertionError("the installed Dorivo ended early with %r" % self.process.returncode)
        try:
            status, body = e2e.request(self.port, "GET", "/")
        except OSError:
            return False
        return status == 200 and e2e.RUNNING_TEXT in body.decode("utf-8")

    def api(self, method, path, body=None):
        host = "app-%s.localhost:%d" % (TEST_KEY, self.port)
        headers = {"Origin": "http://" + host, "Content-Type": "application/json"} if method == "POST" else {}
        status, payload = e2e.request(self.port, method, path, host, body, headers)
        return status, json.loads(payload) if payload.startswith(b"{") else payload

    def quit(self):
        """--quit, as the tray's quit would: the instance ends with 0."""
        if self.process.poll() is None:
            self.quit_code = wine(self.exe, "--quit", timeout=60)[0]
            return self.process.wait(30)
        return self.process.returncode


class Listed(unittest.TestCase):
    """Names each test in the suite's closing list of parts."""

    def setUp(self):
        e2e.ran.setdefault(self.id().split(".")[-1], "ran")


class Portable(Listed):
    def test_zip_holds_exactly_the_staged_files_under_one_folder(self):
        path = os.path.join(packages, "Dorivo-%s-portable.zip" % version)
        with zipfile.ZipFile(path) as archive:
            self.assertIsNone(archive.testzip())
            names = [info.filename for info in archive.infolist() if not info.is_dir()]
            self.assertTrue(all(info.filename.startswith("Dorivo/") for info in archive.infolist()))
            content = {name[len("Dorivo/"):]: archive.read(name) for name in names}
        self.assertEqual(len(names), len(set(names)))
        # The staged files and, beside Dorivo.exe, the marker that makes this copy portable.
        marker = content.pop("portable.txt")
        self.assertIn("ポータブル版", marker.decode("utf-8"))
        self.assertEqual(sorted(content), sorted(staged_files()))
        self.assertEqual(content, staged_files())

    def test_zip_is_the_same_when_made_again(self):
        made = []
        for run in ("one", "two"):
            out = os.path.join(e2e.scratch, "again-" + run)
            subprocess.run([sys.executable, os.path.join(e2e.REPO, "scripts", "package.py"), "--dist", DIST,
                            "--out", out, "--zip-only"], check=True, capture_output=True, timeout=300,
                           env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
            with open(os.path.join(out, "Dorivo-%s-portable.zip" % version), "rb") as f:
                made.append(f.read())
            time.sleep(2)  # a zip time stamp taken from the clock would now differ
        self.assertEqual(made[0], made[1])
        with zipfile.ZipFile(os.path.join(e2e.scratch, "again-one", "Dorivo-%s-portable.zip" % version)) as archive:
            self.assertEqual({info.date_time for info in archive.infolist()}, {(2023, 11, 14, 22, 13, 20)})

    def test_bad_staged_folders_are_refused_without_output(self):
        broken = os.path.join(e2e.scratch, "broken")
        cases = (
            ("no Dorivo.exe", lambda d: os.remove(os.path.join(d, "Dorivo.exe")), "Dorivo.exe"),
            ("no page library", lambda d: shutil.rmtree(os.path.join(d, "lib")), "lib/v1/dorivo.js"),
            ("version not like 1.2.3", lambda d: self._app_json(d, "1.2.3-beta"), "version"),
            ("version over 65535", lambda d: self._app_json(d, "1.70000"), "version"),
        )
        for what, spoil, named in cases:
            with self.subTest(what):
                shutil.rmtree(broken, ignore_errors=True)
                shutil.copytree(DIST, broken)
                spoil(broken)
                out = os.path.join(e2e.scratch, "broken-out")
                done = subprocess.run([sys.executable, os.path.join(e2e.REPO, "scripts", "package.py"), "--dist",
                                       broken, "--out", out], capture_output=True, text=True, timeout=300)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(named, done.stderr)
                self.assertEqual(os.listdir(out) if os.path.isdir(out) else [], [])

    @staticmethod
    def _app_json(folder, value):
        with open(os.path.join(folder, "app.json"), encoding="utf-8") as f:
            app = json.load(f)
        app["version"] = value
        with open(os.path.join(folder, "app.json"), "w", encoding="utf-8") as f:
            json.dump(app, f)


class InstallerWords(Listed):
    def test_the_installer_speaks_the_programs_words_in_full_width(self):
        with open(os.path.join(e2e.REPO, "installer", "dorivo.nsi"), encoding="utf-8") as f:
            script = f.read()
        # The program says 道具, キー and 合い言葉 (one key for the whole program).
        for word in ("ツール", "ホットキー"):
            self.assertNotIn(word, script)
        self.assertIsNone(re.search("[\uff61-\uff9f]", script), "half-width katakana")
        # Every half-width text of NSIS's own Japanese language file is replaced by the script.
        language = os.path.join("/usr/share/nsis/Contrib/Language files", "Japanese.nlf")
        with open(language, encoding="utf-8-sig") as f:
            lines = f.read().splitlines()
        half_width = [lines[i - 1].lstrip("# ").strip() for i, line in enumerate(lines)
                      if re.search("[\uff61-\uff9f]", line)]
        self.assertTrue(half_width, "the language file changed: check this test")
        for name in half_width:
            self.assertRegex(script, r"\nLangString %s \$\{LANG_JAPANESE\} \"[^\uff61-\uff9f\"]+\"" % re.escape(name))


class SetupFile(Listed):
    def test_setup_exe_names_its_maker_as_windows_shows_it(self):
        """An unsigned download meets SmartScreen, whose "詳細情報" and the file's properties show
        the version record: the same fields as Dorivo.exe's."""
        with open(setup_exe(), "rb") as f:
            data = f.read()
        record = check_resources.PeFile(data).resources().get(check_resources.RT_VERSION, {}).get(1)
        self.assertIsNotNone(record, "no version record")
        strings, translations = check_resources.version_strings(record)
        self.assertIn((0x0411, 1200), translations)
        table = {name: text for (_, name), text in strings.items()}
        for name in ("CompanyName", "ProductName", "FileDescription", "FileVersion", "ProductVersion",
                     "InternalName", "OriginalFilename"):
            self.assertTrue(table.get(name), "%s is missing: %r" % (name, table))
        self.assertEqual(table["CompanyName"], "Dorivo")
        self.assertEqual(table["ProductName"], "Dorivo")
        self.assertEqual(table["OriginalFilename"], os.path.basename(setup_exe()))


class Installer(Listed):
    """Each test starts with nothing installed and leaves nothing installed."""

    def setUp(self):
        super().setUp()
        self.assertFalse(os.path.exists(installed_folder()))
        shutil.rmtree(data_folder(), ignore_errors=True)

    def install(self, *switches):
        code, out = wine(e2e.win(setup_exe()), "/S", *switches, timeout=300)
        self.assertEqual(code, 0, out)

    def uninstall(self, *switches):
        code, out = wine(self.location + "\\uninstall.exe", "/S", *switches)
        self.assertEqual(code, 0, out)
        wait_for_uninstaller()

    def check_installed(self):
        """Files, shortcut and the "Apps" entry of a silent install; sets self.location."""
        entry = reg_values(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no uninstall key")
        self.location = entry["InstallLocation"][1]
        self.assertTrue(self.location.lower().endswith("\\appdata\\local\\programs\\dorivo"), self.location)
        self.assertEqual(os.path.realpath(unix(self.location)), os.path.realpath(installed_folder()))
        exe = self.location + "\\Dorivo.exe"
        expected = {
            "DisplayName": ("REG_SZ", "Dorivo"),
            "DisplayVersion": ("REG_SZ", version),
            "Publisher": ("REG_SZ", "Dorivo"),
            "DisplayIcon": ("REG_SZ", exe + ",0"),
            "InstallLocation": ("REG_SZ", self.location),
            "UninstallString": ("REG_SZ", '"%s\\uninstall.exe"' % self.location),
            "QuietUninstallString": ("REG_SZ", '"%s\\uninstall.exe" /S' % self.location),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
        }
        self.assertEqual({name: entry.get(name) for name in expected}, expected)
        # About the size of what was copied, in KiB.
        size = sum(len(data) for data in staged_files().values()) // 1024
        self.assertEqual(entry["EstimatedSize"][0], "REG_DWORD")
        self.assertTrue(size <= int(entry["EstimatedSize"][1], 16) <= size + 2048, (size, entry["EstimatedSize"]))

        for name, data in staged_files().items():
            with open(os.path.join(installed_folder(), *name.split("/")), "rb") as f:
                self.assertTrue(f.read() == data, name + " differs from the staged file")
        self.assertTrue(os.path.isfile(os.path.join(installed_folder(), "uninstall.exe")))
        # The shortcut names the installed program (Windows keeps the path in the .lnk as text).
        with open(shortcut(), "rb") as f:
            link = f.read()
        self.assertTrue(exe.encode("utf-16-le") in link or exe.encode("latin-1") in link, link[:200])
        return exe

    def check_removed(self):
        self.assertFalse(os.path.exists(installed_folder()), os.listdir(os.path.dirname(installed_folder())))
        self.assertFalse(os.path.exists(shortcut()))
        self.assertIsNone(reg_values(UNINSTALL_KEY))

    def test_silent_install_with_autostart_runs_and_uninstalls_cleanly(self):
        self.install("/AUTOSTART")
        exe = self.check_installed()
        installer_line = run_value()
        self.assertEqual(installer_line, '"%s" --background' % exe)

        port = seed_settings()
        dorivo = Installed(self, exe, port, "--test-hooks")
        # The program reads the installer's value as its own...
        status, state = dorivo.api("GET", "/api/state")
        self.assertEqual(status, 200, state)
        self.assertIs(state["autostart"], True)
        # ...and writes the very same line when the user turns the option off and on again.
        self.assertEqual(dorivo.api("POST", "/api/autostart", {"enabled": False}), (200, {"autostart": False}))
        self.assertIsNone(run_value())
        self.assertEqual(dorivo.api("POST", "/api/autostart", {"enabled": True}), (200, {"autostart": True}))
        self.assertEqual(run_value(), installer_line)

        # A new installation over the running Dorivo ends it itself (as the tray's quit would:
        # exit code 0) and puts in its files.
        self.install()
        self.assertEqual(dorivo.process.wait(30), 0)
        self.check_installed()
        self.assertEqual(run_value(), installer_line)
        # ...and, since it ran, starts it again as it ran: in the notification area, with no
        # window, on its settings' port.
        e2e.wait_for(lambda: e2e.port_open(port), 60, "Dorivo started again after the installation")
        self.assertIsNone(e2e.settings_window())
        self.assertEqual(wine(exe, "--quit", timeout=60)[0], 0)
        e2e.wait_for(lambda: not e2e.port_open(port), 30, "the restarted Dorivo to end")
        # Installed over a Dorivo that was not running, it starts none.
        self.install()
        time.sleep(3)
        self.assertFalse(e2e.port_open(port))

        # A copy of the installed program started on a data folder of its own is not ended by
        # --quit for this user's folder: the uninstaller refuses (exit code 2) and leaves
        # everything as it was.
        other = os.path.join(e2e.scratch, "installer-other-data")
        os.makedirs(other, exist_ok=True)
        other_port = e2e.free_port()
        with open(os.path.join(other, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 1, "key": TEST_KEY, "port": other_port, "tools": {}}, f)
        elsewhere = Installed(self, exe, other_port, "--data-dir", e2e.win(other))
        code, _ = wine(self.location + "\\uninstall.exe", "/S", "_?=" + self.location)
        self.assertEqual(code, 2)
        self.check_installed()
        self.assertTrue(elsewhere.answers())
        self.assertEqual(wine(exe, "--quit", "--data-dir", e2e.win(other), timeout=60)[0], 0)
        self.assertEqual(elsewhere.process.wait(30), 0)

        # The uninstaller, silent, ends a running Dorivo itself and removes everything.
        dorivo = Installed(self, exe, port)
        with open(os.path.join(data_folder(), "settings.json"), "rb") as f:
            settings = f.read()
        code, out = wine(self.location + "\\uninstall.exe", "/S", "_?=" + self.location)
        self.assertEqual(code, 0, out)
        self.assertEqual(dorivo.process.wait(30), 0)
        os.remove(os.path.join(installed_folder(), "uninstall.exe"))  # with _?= it stays
        os.rmdir(installed_folder())
        self.check_removed()
        self.assertIsNone(run_value())
        # The settings (with the key in every address pasted into OBS) stay for a later install.
        with open(os.path.join(data_folder(), "settings.json"), "rb") as f:
            self.assertEqual(f.read(), settings)

    def test_run_value_of_another_copy_stays_and_removedata_deletes_the_settings(self):
        self.install()
        self.check_installed()
        self.assertIsNone(run_value(), "start with Windows is off unless asked for")
        # A portable copy elsewhere that starts with Windows is not this installation's to remove.
        portable = '"C:\\Portable\\Dorivo\\Dorivo.exe" --background'
        code, out = wine("reg", "add", RUN_KEY, "/v", "Dorivo", "/t", "REG_SZ", "/d", portable, "/f")
        self.assertEqual(code, 0, out)
        # A reinstallation leaves it alone as well, as long as /AUTOSTART is not given.
        self.install()
        self.assertEqual(run_value(), portable)

        seed_settings()
        self.uninstall("/REMOVEDATA")
        self.check_removed()
        self.assertEqual(run_value(), portable)
        self.assertFalse(os.path.exists(data_folder()))
        wine("reg", "delete", RUN_KEY, "/v", "Dorivo", "/f")

    def test_portable_copy_beside_an_installed_one_keeps_to_itself(self):
        self.install()
        exe = self.check_installed()
        installed_port = seed_settings()
        installed = Installed(self, exe, installed_port, "--test-hooks")
        self.assertEqual(installed.api("POST", "/api/autostart", {"enabled": True}), (200, {"autostart": True}))
        installed_line = run_value()

        # The zip unpacked elsewhere, with settings of its own in its data folder.
        folder = os.path.join(e2e.scratch, "portable-copy")
        shutil.rmtree(folder, ignore_errors=True)
        with zipfile.ZipFile(os.path.join(packages, "Dorivo-%s-portable.zip" % version)) as archive:
            archive.extractall(folder)
        portable_exe = e2e.win(os.path.join(folder, "Dorivo", "Dorivo.exe"))
        data = os.path.join(folder, "Dorivo", "data")
        os.makedirs(data)
        portable_port = e2e.free_port()
        with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 1, "key": TEST_KEY, "port": portable_port, "tools": {}}, f)
        with open(os.path.join(data_folder(), "settings.json"), "rb") as f:
            installed_settings = f.read()

        # Started beside the installed copy it runs on its own (no hand-over to the other)...
        portable = Installed(self, portable_exe, portable_port, "--test-hooks")
        self.assertTrue(installed.answers())
        # ...and its start-with-Windows box is its own: off, though the installed copy's is on.
        status, state = portable.api("GET", "/api/state")
        self.assertEqual((status, state["autostart"]), (200, False))
        self.assertEqual(portable.api("POST", "/api/autostart", {"enabled": True}), (200, {"autostart": True}))
        values = reg_values(RUN_KEY)
        own = [name for name in values if name.startswith("Dorivo-")]
        self.assertEqual(len(own), 1, values)
        self.assertEqual(values[own[0]][1], '"%s" --background' % portable_exe)
        self.assertEqual(run_value(), installed_line)
        # Turning it off again takes its own value away and leaves the installed copy's.
        self.assertEqual(portable.api("POST", "/api/autostart", {"enabled": False}), (200, {"autostart": False}))
        self.assertNotIn(own[0], reg_values(RUN_KEY))
        self.assertEqual(run_value(), installed_line)
        self.assertEqual(installed.api("GET", "/api/state")[1]["autostart"], True)

        # Its window says which copy it is.
        portable_title = "^Dorivo の設定（ポータブル版）$"
        self.assertEqual(wine(portable_exe, "--open-settings", timeout=60)[0], 0)
        e2e.wait_for(lambda: e2e.x("xdotool", "search", "--onlyvisible", "--name", portable_title).stdout.strip(),
                     60, "the portable copy's settings window")
        self.assertIsNone(e2e.settings_window())  # the installed copy's stayed closed

        # Each ends on its own --quit; the installed copy's settings were never touched.
        self.assertEqual(portable.quit(), 0)
        self.assertTrue(installed.answers())
        self.assertEqual(installed.quit(), 0)
        with open(os.path.join(data_folder(), "settings.json"), "rb") as f:
            self.assertEqual(f.read(), installed_settings)
        self.assertTrue(os.path.exists(os.path.join(data, "settings.json")))
        self.uninstall()
        self.assertIsNone(run_value())

    def test_uninstall_keeps_files_the_user_added(self):
        self.install()
        self.check_installed()
        own_tool = os.path.join(installed_folder(), "tools", "mine", "tool.json")
        os.makedirs(os.path.dirname(own_tool))
        with open(own_tool, "w", encoding="utf-8") as f:
            f.write("{}")
        self.uninstall()
        self.assertEqual(sorted(os.listdir(installed_folder())), ["tools"])
        self.assertEqual(os.listdir(os.path.join(installed_folder(), "tools")), ["mine"])
        self.assertFalse(os.path.exists(shortcut()))
        self.assertIsNone(reg_values(UNINSTALL_KEY))
        shutil.rmtree(installed_folder())

    def test_interactive_install_and_uninstall_page_by_page(self):
        """Keyboard only, as a user pressing Enter on each page; the pictures of the pages go to
        DORIVO_E2E_SCREENSHOTS when it is set."""
        shots = e2e.screenshot_folder()
        e2e.draw_own_frames()
        port = seed_settings()
        setup = subprocess.Popen([e2e.WINE, e2e.win(setup_exe())], env=e2e.environment,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: setup.poll() is None and setup.kill())

        shown = {}  # window -> its last picture, so that a page is taken only once it has changed

        def page(title, name, key="Return", skip=()):
            """Waits for the newest window of that title (but none of `skip`) to show a new page
            drawn whole, keeps its picture, then presses `key` in it; gives the window."""
            window = e2e.wait_for(lambda: ([w for w in visible_windows(title) if w not in skip] or [None])[-1],
                                  60, name)
            picture, shown[window] = settled_picture(window, shown.get(window), name)
            with open(os.path.join(shots, name + ".png"), "wb") as f:
                f.write(picture)
            if key:
                e2e.focus(window)
                e2e.x("xdotool", "key", key)
            return window

        page(SETUP_TITLE, "installer-1-welcome")
        page(SETUP_TITLE, "installer-2-folder")
        page(SETUP_TITLE, "installer-3-options")
        e2e.wait_for(lambda: reg_values(UNINSTALL_KEY), 120, "the installation")
        exe = self.check_installed()
        self.assertIsNone(run_value(), "start with Windows is off unless ticked")
        # The finish page's box is ticked: Enter ends the installer and starts Dorivo with its
        # settings window open.
        page(SETUP_TITLE, "installer-4-finish")
        self.assertEqual(setup.wait(60), 0)
        e2e.wait_for(e2e.settings_window, 60, "Dorivo's settings window")
        status, body = e2e.request(port, "GET", "/")
        self.assertEqual((status, e2e.RUNNING_TEXT in body.decode("utf-8")), (200, True))
        with open(os.path.join(data_folder(), "settings.json"), "rb") as f:
            settings = f.read()

        # Uninstalling while Dorivo runs: the uninstaller ends it itself, without asking the user
        # to go to the tray. Then the settings question, whose default answer keeps them.
        uninstaller = subprocess.Popen([e2e.WINE, self.location + "\\uninstall.exe"], env=e2e.environment,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        main = page(UNINSTALL_TITLE, "uninstaller-1-confirm")
        # Message boxes carry the uninstaller's title too; each is a window of its own.
        running = page(UNINSTALL_TITLE, "uninstaller-3-keep-settings", key=None, skip=[main])
        self.assertFalse(e2e.port_open(port), "Dorivo still answers")
        e2e.focus(running)
        e2e.x("xdotool", "key", "Return")
        e2e.wait_for(lambda: visible_windows(UNINSTALL_TITLE) == [main], 60, "the question to close")
        page(UNINSTALL_TITLE, "uninstaller-4-done")
        wait_for_uninstaller()
        self.assertEqual(uninstaller.wait(60), 0)
        self.check_removed()
        with open(os.path.join(data_folder(), "settings.json"), "rb") as f:
            self.assertEqual(f.read(), settings)


def window_rows(window):
    """The window's picture as rows of RGB bytes (ImageMagick's P6 form), with the header."""
    data = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], env=e2e.environment,
                          capture_output=True, timeout=60).stdout
    magic, size, depth, pixels = data.split(b"\n", 3)
    width, height = map(int, size.split())
    return b"\n".join((magic, size, depth)) + b"\n", [pixels[y * width * 3:(y + 1) * width * 3]
                                                      for y in range(height)]


def rows_differing(one, two):
    if one is None or two is None or len(one) != len(two):
        return sys.maxsize
    return sum(a != b for a, b in zip(one, two))


def settled_picture(window, before, what):
    """The window's picture once it shows something else than `before` and has held still for
    a second (a blinking caret aside): pages are drawn control by control after they show, and
    a key pressed before the new page stands would be lost on the old one. Gives (PNG, rows)."""
    still, last = 0, None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        time.sleep(0.25)
        header, rows = window_rows(window)
        moved = rows_differing(rows, last)
        still = still + 1 if moved <= 24 and rows_differing(rows, before) > 24 else 0
        last = rows
        if still >= 4:
            png = subprocess.run(["convert", "ppm:-", "png:-"], input=header + b"".join(rows),
                                 capture_output=True, check=True, timeout=60).stdout
            return png, rows
    raise AssertionError("timed out waiting for " + what)


SETUP_TITLE = "Dorivo セットアップ"
UNINSTALL_TITLE = "Dorivo アンインストール"


def visible_windows(title):
    """The visible windows whose titles begin with `title` (the installer adds a space after it
    on later pages, and its message boxes share it), oldest first."""
    return e2e.x("xdotool", "search", "--onlyvisible", "--name", "^" + title).stdout.split()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + (["-v"] if os.environ.get("DORIVO_E2E_VERBOSE") else []) + sys.argv[2:])
