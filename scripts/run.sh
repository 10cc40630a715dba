#!/usr/bin/env bash
# Sets up and runs Dorivo on this Linux machine: installs what is missing, builds the windows and
# linux presets (each stages its ready-to-run folder in dist/), then starts Dorivo.exe from
# dist/windows under Wine, on a virtual display when there is none. Arguments go to the program.
#   bash scripts/run.sh                 Dorivo.exe under Wine (the real program)
#   bash scripts/run.sh --linux [...]   the headless dist/linux/dorivo instead
# Under Wine the program keeps its settings in a prefix of its own, build/run-wineprefix, so they
# survive from one run to the next; its loopback server is reachable from this machine's browser.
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
cd dist/windows
echo "run: starting Dorivo.exe under Wine (prefix $DORIVO_WINEPREFIX)"
set +e
"$root/scripts/wine-run.sh" ./Dorivo.exe "$@"
rc=$?
echo "run: Dorivo.exe exited with code $rc"
exit $rc
