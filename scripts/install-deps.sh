#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking Dorivo need. Idempotent:
# when dpkg already has every package, nothing is fetched.
set -euo pipefail

packages=(
  cmake ninja-build g++ python3
  ccache                            # compiler cache: repeated local builds (the presets use it when found)
  clang libclang-rt-14-dev          # libFuzzer and the sanitizer runtimes for clang 14
  libgtest-dev libgmock-dev googletest
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine64 xvfb xauth xdotool xclip   # running Dorivo.exe on a virtual display
  fonts-noto-cjk                    # Japanese glyphs for Wine's UI fonts (scripts/wine-fonts.py)
  imagemagick                       # screenshots of the virtual display (import -window root)
  nsis                              # makensis: the installer (scripts/package.py)
  zbar-tools                        # reference QR decoder
  nodejs                            # start page checks; npm for the browser tests' playwright-core
  chromium                          # browser tests: pairing and relay in Chromium
  webkit2gtk-driver libwebkit2gtk-4.1-0  # browser tests in WebKit: WebKitWebDriver, and MiniBrowser
  wrk nginx-light curl              # benchmarks only
)
# Debian's own nodejs comes without npm; a nodejs that brings its own npm must not get Debian's.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "install-deps: installing ${missing[*]}"
# Packages such as nginx-light would start their service (on every interface) when installed;
# a policy-rc.d that refuses all starts keeps the machine quiet while we install.
policy=/usr/sbin/policy-rc.d
own_policy=
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=1
fi
cleanup() { [ -z "$own_policy" ] || $sudo rm -f "$policy"; }
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# Recommended packages too: Wine runs with what its recommends bring (fonts, the wine front end),
# and that is how the suite was tried.
$sudo apt-get install -y -qq "${missing[@]}"
