#!/usr/bin/env bash
# The browser checks of the pairing page, the relay and the bundled tools: Chromium through
# playwright-core and WebKit (MiniBrowser through WebKitWebDriver), against the dorivo of a staged
# folder and its tools folder. Both use the browsers from Debian's packages; nothing downloads a
# browser.
# Usage: tests/browser/run.sh [dist-folder]   (default: dist/linux, staged by the linux preset)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dist=$(cd "${1:-$root/dist/linux}" && pwd)
export DORIVO_DIST=$dist
cd "$here"

# playwright-core only; the lock file pins it, and an installed tree is used as it is (offline).
if [ ! -d node_modules/playwright-core ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi

# MiniBrowser needs a display: a private Xvfb when there is none, ended with this script.
xvfb_pid=
cleanup() { [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 119); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if kill -0 "$xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=":$n"
      break
    fi
    xvfb_pid=
  done
  [ -n "${DISPLAY:-}" ] || echo "run.sh: no Xvfb display could be started; the WebKit tests will skip" >&2
fi
node --test --test-concurrency=1 relay.test.mjs relay_webkit.test.mjs start_page.test.mjs tool_scripts.test.mjs \
  tool_rules.test.mjs kept_state.test.mjs library.test.mjs library_browser.test.mjs tools.test.mjs tools_webkit.test.mjs \
  overlays.test.mjs pen.test.mjs pen_webkit.test.mjs tools_safety.test.mjs tools_features.test.mjs
