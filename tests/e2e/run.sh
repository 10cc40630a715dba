#!/usr/bin/env bash
# End-to-end checks of the ready-to-run folders that the linux and windows presets stage in dist/:
# the files beside the program, the start page's script (under node), the resources of the staged
# Dorivo.exe, and Dorivo.exe starting and ending cleanly under Wine from its own folder.
# Usage: tests/e2e/run.sh            (after building the linux and windows presets)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
here=tests/e2e

echo "--- start page"
node --test "$here/start_page.test.mjs"

echo "--- staged folders"
python3 - <<'PY'
import json, os, sys
faults = []
for folder, program in (("dist/linux", "dorivo"), ("dist/windows", "Dorivo.exe")):
    for name in (program, "app.json", "pair/pair.html", "pair/pair.css", "pair/pair.js",
                 "start/start.html", "tools/pen/tool.json", "tools/pen/public/dock.html",
                 "tools/pen/public/view.html"):
        if not os.path.isfile(os.path.join(folder, name)):
            faults.append("%s: %s is missing" % (folder, name))
    try:
        with open(os.path.join(folder, "app.json"), encoding="utf-8") as f:
            app = json.load(f)
        if set(app) != {"name", "version", "port"} or not app["name"] or not 1024 <= app["port"] <= 65535:
            faults.append("%s/app.json: unexpected content %r" % (folder, app))
        if app.get("port") == 47821:
            faults.append("%s/app.json: port collides with the LAN listener's default" % folder)
    except (OSError, ValueError) as error:
        faults.append("%s/app.json: %s" % (folder, error))
for fault in faults:
    print("FAIL: " + fault)
if faults:
    sys.exit(1)
print("staged folders ok")
PY

echo "--- resources of dist/windows/Dorivo.exe"
python3 "$here/check_resources.py" dist/windows/Dorivo.exe

echo "--- Dorivo.exe under Wine"
(cd dist/windows && "$root/scripts/wine-run.sh" ./Dorivo.exe --quit)
echo "Dorivo.exe --quit exited 0"

echo "--- Dorivo.exe end to end under Wine"
bash scripts/e2e-windows.sh dist/windows
