#!/usr/bin/env bash
# Runs one Windows program under Wine in a fresh, throwaway prefix on a private virtual display,
# so no run sees another's registry, files or windows. Usage: wine-run.sh program.exe [args...]
# The program's exit code is passed on. DORIVO_WINEPREFIX names a prefix to reuse instead (made
# when missing, kept afterwards); DISPLAY, when set, is used instead of a private Xvfb.
set -euo pipefail
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dorivo-wine.XXXXXX")
export WINEPREFIX=${DORIVO_WINEPREFIX:-$scratch/prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
cleanup() {
  # Every Wine process of this prefix ends with its server; then the prefix can go.
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display number itself and writes it once it accepts connections, so
  # parallel runs never race for the same number.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$scratch/display" ]; then
    echo "wine-run.sh: Xvfb did not start" >&2
    exit 125
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
fi
if [ ! -d "$WINEPREFIX" ]; then
  "$WINE" wineboot --init >/dev/null 2>&1 || true
fi
set +e
"$WINE" "$@"
rc=$?
set -e
exit $rc
