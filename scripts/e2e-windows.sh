#!/usr/bin/env bash
# The end-to-end suite of the real Dorivo.exe under Wine (fresh prefix, private Xvfb): start-up,
# single instance, --quit, console errors, the tray menu and clipboard, the router, and where the
# control API is built in, event streams, hotkeys and start with Windows.
# Usage: scripts/e2e-windows.sh [dist-folder]     (default dist/windows, staged by the windows preset)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 "$root/tests/e2e/windows_e2e.py" "${1:-$root/dist/windows}"
