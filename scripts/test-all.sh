#!/usr/bin/env bash
# Runs every test of Dorivo: installs what is missing, builds the presets, runs the unit tests once
# under ASan + UBSan (linux-asan, with the real-time *Slow* tests), the Windows tests under Wine,
# the threaded tests under ThreadSanitizer, a short fuzzing round, the end-to-end checks (which
# use the dist/ folders that the linux and windows presets stage) and the installer and portable zip
# made from dist/windows. Exits non-zero when anything failed; ends with a summary and timings.
#
# The machine has few cores, so steps that mostly wait (tests on real time limits, Wine) run in the
# background while the next preset compiles; compiles run at a lower priority than the tests so
# that they do not delay them. A background step's output is shown whole when it is joined.
# Wine starts from one prepared prefix: the Windows unit tests share a copy of it (one wineserver,
# one Xvfb), the end-to-end checks copy it for each prefix they make.
# Usage: bash scripts/test-all.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${DORIVO_JOBS:-$(nproc)}
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
logs=$root/build/test-all
wine_dir=$root/build/test-all-wine
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}

results=()
passed=0
failed=0
started=$SECONDS

# measured NAME COMMAND...: runs the command with errexit in force inside and writes its exit code,
# wall-clock seconds, start (seconds into the run) and CPU seconds (user + system of everything it
# waited for) to $logs/NAME.rc. Returns the command's exit code. Call it with errexit off.
status_file() { echo "$logs/${1//[^A-Za-z0-9_-]/_}.rc"; }
measured() {
  local name=$1
  shift
  local begin=$SECONDS file
  file=$(status_file "$name")
  (
    set +e
    (set -e; "$@")
    rc=$?
    times >"$file.times"
    exit $rc
  )
  local rc=$?
  local cpu
  cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } printf "%d", t + 0.5 }' \
    "$file.times" 2>/dev/null || echo 0)
  echo "$rc $((SECONDS - begin)) $((begin - started)) ${cpu:-0}" >"$file"
  return $rc
}

record() {  # record NAME: adds the outcome in $logs/NAME.rc to the summary, sets $last
  local rc=1 took=0 began=0 cpu=0
  read -r rc took began cpu <"$(status_file "$1")" || true
  local mark=ok
  [ "$rc" -eq 0 ] || mark=FAIL
  local line
  line=$(printf '%-4s  %5ss  %5ss  %5ss  %s' "$mark" "$took" "$cpu" "$began" "$1")
  [ "$rc" -eq 0 ] || line="$line (exit $rc)"
  results+=("$line")
  if [ "$rc" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  last=$rc
}

# step NAME COMMAND...: runs the command (see measured), records outcome and time, leaves the exit
# code in $last. Never called under if/||/&&, where bash would switch errexit off.
last=0
step() {
  local name=$1
  shift
  echo
  echo "=== $name"
  set +e
  measured "$name" "$@"
  set -e
  record "$name"
}

# background NAME [--after OTHER] COMMAND...: like step, but the command runs in the background
# (after the background step OTHER has ended, when given) with its output in $logs; join NAME waits
# for it, shows that output and records it like step.
declare -A bg_pid=()
background() {
  local name=$1 after= note=
  shift
  if [ "$1" = --after ]; then
    after=$(status_file "$2")
    note=" (to begin after $2)"
    shift 2
  fi
  local log
  log=$(status_file "$name")
  log=${log%.rc}.log
  echo
  echo "=== $name: started in the background$note"
  (
    if [ -n "$after" ]; then
      while [ ! -s "$after" ]; do sleep 1; done
    fi
    set +e
    measured "$name" "$@" >"$log" 2>&1 </dev/null
  ) &
  bg_pid[$name]=$!
}
join() {
  local name=$1 log
  wait "${bg_pid[$name]}" || true
  unset "bg_pid[$name]"
  log=$(status_file "$name")
  echo
  echo "=== $name (ran in the background)"
  cat "${log%.rc}.log"
  record "$name"
}

build() {  # build PRESET [TARGET...]
  local preset=$1
  shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  cmake --preset "$preset" >/dev/null
  nice -n 10 cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
}

run_ctest() {
  ctest --preset "$1" -j "$jobs" --no-tests=error
}

# One Xvfb and one prepared Wine prefix for the run; the Windows unit tests share a copy of it
# (DORIVO_WINEPREFIX), everything else copies the template (DORIVO_WINE_TEMPLATE).
xvfb_pid=
display=
start_xvfb() {
  mkdir -p "$wine_dir"
  rm -f "$wine_dir/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$wine_dir/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$wine_dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$wine_dir/display" ] || { echo "Xvfb did not start" >&2; return 1; }
  display=":$(tr -d '[:space:]' <"$wine_dir/display")"
}
prepare_wine() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=$display
  WINEPREFIX="$wine_dir/template" "$WINE" wineboot --init
  # Japanese text in every copy: the links go in while wineboot's server still runs (no new one to
  # start), and are checked once the server has ended and the registry is on disk.
  WINE="$WINE" python3 scripts/wine-fonts.py "$wine_dir/template"
  WINEPREFIX="$wine_dir/template" "$WINESERVER" -w
  python3 scripts/wine-fonts.py --check "$wine_dir/template"
  bash scripts/wine-run.sh --copy-prefix "$wine_dir/template" "$wine_dir/tests"
  echo "prefix ready in $wine_dir/template"
}
windows_ctest() {
  local rc=0
  DORIVO_WINEPREFIX="$wine_dir/tests" DISPLAY=$display run_ctest windows || rc=$?
  # wine-run.sh leaves the shared prefix running; whatever is left of it ends here.
  stop_wine
  return $rc
}
stop_wine() {
  if [ -d "$wine_dir/tests" ]; then
    WINEPREFIX="$wine_dir/tests" "$WINESERVER" -k >/dev/null 2>&1 || true
    WINEPREFIX="$wine_dir/tests" "$WINESERVER" -w >/dev/null 2>&1 || true
  fi
}

# ThreadSanitizer covers the threaded parts: every test of the folders that tests/CMakeLists.txt
# labels threaded (the listener, connection threads, event streams, also all at once under a storm
# of hostile clients, the Hub's parts, the control API, the relay and the calls handed to the UI
# thread).
tsan_test() {
  TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
    ctest --preset linux-tsan -L threaded --no-tests=error
}

# The soak's short form against the program built with ThreadSanitizer, from a program folder
# staged beside it (the sanitizer's report ends the program and fails the soak).
tsan_soak() {
  local folder=build/linux-tsan/soak-dist
  rm -rf "$folder"
  mkdir -p "$folder"
  cp -r dist-files/. "$folder/"
  cp build/linux-tsan/dorivo "$folder/"
  TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
    python3 tests/trust/soak.py "$folder" --tsan --cycles 6 --warmup 1 --sessions 32 --presses 640 --messages 240
}

fuzz_build() { nice -n 10 bash scripts/fuzz-smoke.sh --build-only; }
fuzz_run() { nice -n 10 bash scripts/fuzz-smoke.sh --run-only 20; }

end_to_end() {
  if [ "$wine_ready" -eq 0 ]; then
    export DORIVO_WINE_TEMPLATE="$wine_dir/template"
  fi
  bash tests/e2e/run.sh
}

# The installer and the portable zip made from dist/windows, installed, run and uninstalled under
# Wine; the tested pair stays in dist/packages.
installer() {
  if [ "$wine_ready" -eq 0 ]; then
    export DORIVO_WINE_TEMPLATE="$wine_dir/template"
  fi
  DORIVO_PACKAGES_OUT=dist/packages python3 tests/e2e/installer_test.py dist/windows
}

summary() {
  for name in "${!bg_pid[@]}"; do
    kill "${bg_pid[$name]}" 2>/dev/null || true
  done
  stop_wine
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$wine_dir"
  echo
  echo "=== summary ($((SECONDS - started))s in all; background steps overlapped the ones after them)"
  echo "        wall     cpu   start  step  (seconds: wall-clock, CPU time of its processes, start in the run)"
  printf '%s\n' "${results[@]}"
  echo "$passed passed, $failed failed"
}
trap summary EXIT

rm -rf "$logs" "$wine_dir"
mkdir -p "$logs"
step "install dependencies" bash scripts/install-deps.sh
[ "$last" -eq 0 ] || exit 1

# Two lanes: this shell compiles (and runs the CPU-bound checks), while the tests that mostly wait
# run in the background: linux-asan's (the real-time *Slow* ones wait about a minute), then Wine's.

# Not a step: the Xvfb must belong to this shell, not to a step's subshell.
wine_ready=0
start_xvfb || wine_ready=1
if [ "$wine_ready" -eq 0 ]; then
  background "prepare Wine" prepare_wine
else
  echo "1 0 $((SECONDS - started)) 0" >"$(status_file "start Xvfb")"
  record "start Xvfb"
fi

step "build linux-asan" build linux-asan
if [ "$last" -eq 0 ]; then
  background "test linux-asan" run_ctest linux-asan
fi

# The headless program and dist/linux only (the end-to-end checks read it): the unit tests ran
# under linux-asan.
step "build linux" build linux dorivo_dist dorivo_tests
if [ "$last" -eq 0 ]; then
  # What the sanitizer builds can't run: a process left without a free descriptor.
  step "descriptor squeeze" build/linux/tests/dorivo_tests --gtest_filter='AcceptFailure*'
  # The relay on a real home network: network namespaces of its own (skips itself without root).
  step "relay over namespaces" bash tests/netns/run.sh dist/linux
  # The pairing page and the relay in Chromium and WebKit.
  step "browsers" bash tests/browser/run.sh dist/linux
  # settings.json stays whole while the program is killed in the middle of saves, 500 times.
  step "crash-safe saves" python3 tests/trust/crash_safe_saves.py dist/linux 500
  # Saves on a disk with no room left: a small tmpfs of its own (skips itself without root).
  step "full disk" python3 tests/netns/full_disk.py dist/linux
  # About a minute of relay sessions, events, page-channel messages, settings and tool-folder
  # changes and hostile clients; threads, descriptors and memory must come back every cycle.
  step "soak" python3 tests/trust/soak.py dist/linux
fi

step "build windows" build windows
windows_built=$last
if [ "$wine_ready" -eq 0 ]; then
  join "prepare Wine"
  wine_ready=$last
fi
# Wine's lane: the Windows unit tests, then the end-to-end checks, one after the other.
if [ "$windows_built" -eq 0 ] && [ "$wine_ready" -eq 0 ]; then
  background "test windows" windows_ctest
  background "end-to-end" --after "test windows" end_to_end
else
  background "end-to-end" end_to_end
fi
if [ "$windows_built" -eq 0 ]; then
  background "installer" --after "end-to-end" installer
fi

step "build linux-tsan" build linux-tsan dorivo_threaded_tests dorivo
tsan_built=$last

step "build fuzz" fuzz_build
fuzz_built=$last

if [ -n "${bg_pid[test linux-asan]:-}" ]; then
  join "test linux-asan"
fi

if [ "$tsan_built" -eq 0 ]; then
  step "test linux-tsan" tsan_test
  step "soak linux-tsan" tsan_soak
fi

if [ "$fuzz_built" -eq 0 ]; then
  step "fuzz smoke" fuzz_run
fi

if [ -n "${bg_pid[test windows]:-}" ]; then
  join "test windows"
fi
join "end-to-end"
if [ -n "${bg_pid[installer]:-}" ]; then
  join "installer"
fi

[ "$failed" -eq 0 ]
