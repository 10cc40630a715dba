#!/usr/bin/env bash
# Runs one Windows program under Wine in a fresh, throwaway prefix on a private virtual display,
# so no run sees another's registry or windows. Usage: wine-run.sh program.exe [args...]
set -euo pipefail
WINE=${WINE:-/usr/lib/wine/wine64}
scratch=$(mktemp -d /tmp/dorivo-wine.XXXXXX)
export WINEPREFIX=${DORIVO_WINEPREFIX:-$scratch/prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
cleanup() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 190); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
    export DISPLAY=":$n"
    break
  done
fi
if [ ! -d "$WINEPREFIX" ]; then
  "$WINE" wineboot --init >/dev/null 2>&1 || true
fi
set +e
"$WINE" "$@"
rc=$?
exit $rc
