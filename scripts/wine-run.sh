#!/usr/bin/env bash
# Runs one Windows program under Wine on a private virtual display, by default in a fresh,
# throwaway prefix, so no run sees another's registry, files or windows.
# Usage: wine-run.sh program.exe [args...]      The program's exit code is passed on.
# Environment:
#   DORIVO_WINEPREFIX     a prefix to reuse instead (made when missing, kept afterwards). Other
#                         programs may be running in it (ctest -j with one prefix), so this run
#                         never stops its wineserver; give such runs one DISPLAY as well.
#   DORIVO_WINE_TEMPLATE  a prepared prefix (wineboot done, no program running in it): the
#                         throwaway prefix starts as a copy of it instead of a new wineboot.
#   DISPLAY               when set, used instead of a private Xvfb.
# wine-run.sh --copy-prefix TEMPLATE NEW makes NEW a prefix of its own from a prepared one (what
# DORIVO_WINE_TEMPLATE does) and runs nothing.
# Every prefix, whichever way it came, has Wine's UI fonts linked to a Japanese font before the
# program starts (scripts/wine-fonts.py), or Japanese menus and labels show as empty boxes.
set -euo pipefail
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# copy_prefix TEMPLATE NEW: Wine's modules and tables (about 700 MB), which it only reads, become
# hard links to the template's where the file system allows; everything else (registry, ini files,
# user folders) is copied, so the new prefix shares no state with the template or its other copies.
# Its wineserver is its own too: Wine keys the server by the prefix folder.
copy_prefix() {
  python3 - "$1" "$2" <<'PY'
import os, shutil, sys
READ_ONLY = (".dll", ".exe", ".drv", ".sys", ".ocx", ".acm", ".cpl", ".tlb", ".ds", ".ax", ".com",
             ".nls", ".msstyles")
def copy(source, target):
    if source.lower().endswith(READ_ONLY):
        try:
            os.link(source, target)
            return target
        except OSError:
            pass
    return shutil.copy2(source, target)
shutil.copytree(sys.argv[1], sys.argv[2], symlinks=True, copy_function=copy)
PY
}
if [ "${1:-}" = "--copy-prefix" ]; then
  [ $# -eq 3 ] || { echo "usage: wine-run.sh --copy-prefix TEMPLATE NEW" >&2; exit 2; }
  copy_prefix "$2" "$3"
  exit 0
fi

# Without the links text still shows, only not the Japanese, so a failure is told and the run goes on.
link_fonts() {
  WINE="$WINE" python3 "$here/wine-fonts.py" "$WINEPREFIX" ||
    echo "wine-run.sh: Japanese text will show as empty boxes in $WINEPREFIX" >&2
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dorivo-wine.XXXXXX")
shared=${DORIVO_WINEPREFIX:-}
export WINEPREFIX=${shared:-$scratch/prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
program=
cleanup() {
  # A private prefix ends with every Wine process in it, then goes. In a shared one only this run's
  # program is stopped (when this script is, before the program ended); the prefix's server ends by
  # itself once its last program has.
  if [ -n "$program" ] && kill -0 "$program" 2>/dev/null; then
    kill "$program" 2>/dev/null || true
  fi
  if [ -z "$shared" ]; then
    "$WINESERVER" -k >/dev/null 2>&1 || true
    "$WINESERVER" -w >/dev/null 2>&1 || true
  fi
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
if [ -n "$shared" ]; then
  # Runs that start together on a missing shared prefix make it once, one after the other.
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 4>"$WINEPREFIX.lock"
  flock 4
  if [ ! -d "$WINEPREFIX" ]; then
    "$WINE" wineboot --init >/dev/null 2>&1 || true
  fi
  # Also for a prefix made before the fonts were linked; a prefix that has the links costs only a
  # read of its registry file.
  link_fonts
  flock -u 4
  exec 4>&-
elif [ -n "${DORIVO_WINE_TEMPLATE:-}" ] && [ -d "$DORIVO_WINE_TEMPLATE" ]; then
  copy_prefix "$DORIVO_WINE_TEMPLATE" "$WINEPREFIX"
  link_fonts
else
  "$WINE" wineboot --init >/dev/null 2>&1 || true
  link_fonts
fi
# In the background so that a signal to this script reaches cleanup at once; stdin stays the
# script's own.
"$WINE" "$@" <&0 &
program=$!
set +e
wait "$program"
rc=$?
set -e
program=
exit $rc
