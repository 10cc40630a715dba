#!/usr/bin/env bash
# Sets up and runs Dorivo on this Linux machine: installs what is missing, builds the windows and
# linux presets (each stages its ready-to-run folder in dist/), then starts Dorivo.exe from
# dist/windows under Wine, on a virtual display when there is none. Arguments go to the program.
#   bash scripts/run.sh                 Dorivo.exe under Wine (the real program)
#   bash scripts/run.sh --linux [...]   the headless dist/linux/dorivo instead
# Under Wine the program keeps its settings in a prefix of its own, build/run-wineprefix, so they
# survive from one run to the next; its loopback server is reachable from this machine's browser.
# wine-run.sh links that prefix's UI fonts to a Japanese font, also in one made before it did so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${DORIVO_JOBS:-$(nproc)}

native=
if [ "${1:-}" = "--linux" ]; then
  native=1
  shift
fi

bash scripts/install-deps.sh
for preset in windows linux; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

if [ -n "$native" ]; then
  cd dist/linux
  exec ./dorivo "$@"
fi

export DORIVO_WINEPREFIX="$root/build/run-wineprefix"
# A data folder on the Linux side, so this script can read the settings and print the addresses
# (a Wine program started from a Unix shell has no console to print them itself).
data="$root/build/run-data"
mkdir -p "$data"
cd dist/windows
echo "run: starting Dorivo.exe under Wine (prefix $DORIVO_WINEPREFIX, data $data)"
set +e
"$root/scripts/wine-run.sh" ./Dorivo.exe --data-dir "Z:$data" "$@" &
program=$!
python3 - "$data/settings.json" "$root/dist/windows/tools" "$program" <<'PY'
import json, os, sys, time
settings_path, tools_dir, pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
for _ in range(600):
    try:
        with open(settings_path, encoding="utf-8") as f:
            settings = json.load(f)
        break
    except (OSError, ValueError):
        try:
            os.kill(pid, 0)
        except OSError:
            sys.exit(0)
        time.sleep(0.1)
else:
    sys.exit(0)
key, port = settings["key"], settings["port"]
print("run: Dorivo listens on http://127.0.0.1:%d/" % port)
for tool, entry in sorted(settings["tools"].items()):
    try:
        with open(os.path.join(tools_dir, tool, "tool.json"), encoding="utf-8") as f:
            manifest = json.load(f)
    except (OSError, ValueError):
        continue
    origin = "http://%s-%s.localhost:%d" % (tool, key, port)
    state = "" if entry.get("enabled") else " (switched off)"
    print("run: %s%s  dock %s%s  view %s%s" % (tool, state, origin, manifest["dock"], origin, manifest["view"]))
print("run: end it from the tray menu, or with Ctrl+C")
PY
wait "$program"
rc=$?
echo "run: Dorivo.exe exited with code $rc"
exit $rc
