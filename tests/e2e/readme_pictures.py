#!/usr/bin/env python3
"""Pictures of the settings window for the README: the real Dorivo.exe under Wine on a virtual
display, with only the bundled tools, a hotkey bound and an iPad session running for the pen.
Not a test; it uses the end-to-end suite's Wine machinery and writes docs/images/settings-*.png.

Usage: readme_pictures.py [dist-folder]     (default: dist/windows, staged by the windows preset)
"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import windows_e2e as e2e  # noqa: E402

DIST = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(e2e.REPO, "dist", "windows")
IMAGES = os.path.join(e2e.REPO, "docs", "images")
PAGES = ("tools", "keys", "ipad", "others")


class Pictures(unittest.TestCase):
    def test_settings_window_pages(self):
        e2e.draw_own_frames()
        e2e.set_dpi(96)
        first = e2e.Instance(self, "readme", settings={
            "version": 1, "key": "readmepicturesab", "port": e2e.free_port(),
            "lanPort": e2e.free_port(), "tools": {}, "keys": {}})
        first.require_api()
        status, body = first.api("POST", "/api/keys", {"tool": "pen", "action": "clear", "key": e2e.CTRL_ALT_A})
        self.assertEqual(status, 200, body)
        status, body = first.api("POST", "/api/test/ipad", {"on": True, "tool": "pen", "ip": "127.0.0.1"})
        self.assertEqual(status, 200, body)
        self.assertEqual(e2e.run(first.same_folder("--open-settings"))[0], 0)
        e2e.wait_for_window_document(first, {"open": True, "tab": 0}, "the settings window")
        window = e2e.wait_for(e2e.settings_window, 30, "the settings window")
        e2e.focus(window)
        os.makedirs(IMAGES, exist_ok=True)
        for tab, name in enumerate(PAGES):
            if tab:
                e2e.x("xdotool", "key", "Right")
            e2e.wait_for_window_document(first, {"open": True, "tab": tab}, "tab %d" % tab)
            time.sleep(1.5)  # the page's controls repaint after the switch
            path = os.path.join(IMAGES, "settings-%s.png" % name)
            e2e.window_picture(window, path)
            # Small files: the window has few colours.
            subprocess.run(["convert", path, "-strip", "-colors", "64", path], check=True, timeout=60)
            print("wrote", path)
        e2e.close_settings(first)


def setUpModule():
    e2e.DIST = DIST
    e2e.setUpModule()


def tearDownModule():
    e2e.tearDownModule()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
