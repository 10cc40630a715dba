#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, ASan + UBSan) and runs every fuzz_* binary for
# the given number of seconds each (default 30), DORIVO_JOBS (default 2) targets at a time. Fails
# when any target finds a crash. Each round starts from the committed corpus fuzz/corpus/<target>/
# (grown by scripts/fuzz-long.sh), which it only reads; its own finds grow in build/fuzz/fuzz-work/.
# The dictionary fuzz/<target>.dict and the flags in fuzz/<target>.options apply. With
# --build-only it builds and stops; with --run-only it runs what an earlier build left.
set -euo pipefail
build_step=1
run_step=1
case "${1:-}" in
  --build-only) run_step=; shift ;;
  --run-only) build_step=; shift ;;
esac
seconds=${1:-30}
parallel=${DORIVO_JOBS:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ -n "$build_step" ]; then
  cmake --preset fuzz
  cmake --build --preset fuzz --target dorivo_fuzz_all -j "$parallel"
fi
[ -n "$run_step" ] || exit 0

build=$root/build/fuzz
work=$build/fuzz-work
logs=$work/logs
rm -rf "$logs"
mkdir -p "$logs"

# fuzz_one NAME BINARY: one target's round; its output goes to $logs/NAME.log, its exit code to
# $logs/NAME.rc.
fuzz_one() {
  local name=$1 binary=$2
  local corpus=$work/corpus/$name artifacts=$work/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  local args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  if [ -f "fuzz/$name.options" ]; then
    local option
    while read -r option; do
      [ -n "$option" ] && [ "${option:0:1}" != "#" ] && args+=("$option")
    done <"fuzz/$name.options"
  fi
  local inputs=("$corpus")
  [ -d "fuzz/corpus/$name" ] && inputs+=("fuzz/corpus/$name")
  local rc=0
  "$binary" "${args[@]}" "${inputs[@]}" >"$logs/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$logs/$name.rc"
}

names=()
for binary in "$build"/fuzz/fuzz_*; do
  [ -f "$binary" ] && [ -x "$binary" ] || continue
  name=$(basename "$binary")
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n || true
  done
  echo "== $name: ${seconds}s"
  fuzz_one "$name" "$binary" &
done
wait

if [ "${#names[@]}" -eq 0 ]; then
  echo "no fuzz targets were built" >&2
  exit 1
fi
failed=()
for name in "${names[@]}"; do
  echo "== $name"
  cat "$logs/$name.log"
  if [ "$(cat "$logs/$name.rc" 2>/dev/null || echo 1)" != 0 ]; then
    echo "!! $name failed; reproducer in $work/artifacts/$name" >&2
    failed+=("$name")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets ran clean"
