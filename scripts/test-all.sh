#!/usr/bin/env bash
# Runs every test of Dorivo: installs what is missing, builds the native, sanitizer and Windows
# presets, runs their CTest suites (the Windows one under Wine), a short fuzzing round and the
# end-to-end checks. Exits non-zero when anything failed; ends with a summary and timings.
# Usage: bash scripts/test-all.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${DORIVO_JOBS:-$(nproc)}
# linux-tsan runs below on the threaded tests only.
presets=(linux linux-asan windows)

results=()
passed=0
failed=0
started=$SECONDS

# step NAME COMMAND...: runs the command with errexit in force inside, records outcome and time in
# $last (0 or the exit code). Never called under if/||/&&, where bash would switch errexit off.
last=0
step() {
  local name=$1
  shift
  local begin=$SECONDS rc
  echo
  echo "=== $name"
  set +e
  (set -e; "$@")
  rc=$?
  set -e
  local took=$((SECONDS - begin))
  if [ $rc -eq 0 ]; then
    results+=("$(printf 'ok    %5ss  %s' "$took" "$name")")
    passed=$((passed + 1))
  else
    results+=("$(printf 'FAIL  %5ss  %s (exit %s)' "$took" "$name" "$rc")")
    failed=$((failed + 1))
  fi
  last=$rc
}

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

run_ctest() {
  ctest --preset "$1" -j "$jobs" --no-tests=error
}

summary() {
  echo
  echo "=== summary ($((SECONDS - started))s in all)"
  printf '%s\n' "${results[@]}"
  echo "$passed passed, $failed failed"
}
trap summary EXIT

step "install dependencies" bash scripts/install-deps.sh
[ "$last" -eq 0 ] || exit 1

for preset in "${presets[@]}"; do
  step "build $preset" build "$preset"
  if [ "$last" -eq 0 ]; then
    step "test $preset" run_ctest "$preset"
  fi
done

# ThreadSanitizer covers the threaded parts: the listener, connection threads, event streams and the
# calls handed to the UI thread.
tsan_build() {
  cmake --preset linux-tsan >/dev/null
  cmake --build --preset linux-tsan --target dorivo_tests -j "$jobs"
}
tsan_test() {
  TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
    build/linux-tsan/tests/dorivo_tests \
    --gtest_filter='Listener*:EventStream*:Router*:ShortKeep*:UiCalls*:ControlApi*:GatedApi*:PublishState*:-*Slow*'
}
step "build linux-tsan" tsan_build
if [ "$last" -eq 0 ]; then
  step "test linux-tsan" tsan_test
fi

if [ -f scripts/fuzz-smoke.sh ]; then
  step "fuzz smoke" bash scripts/fuzz-smoke.sh 20
fi

if [ -f tests/e2e/run.sh ]; then
  step "end-to-end" bash tests/e2e/run.sh
fi

[ "$failed" -eq 0 ]
