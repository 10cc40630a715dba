#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, ASan + UBSan) and runs every fuzz_* binary for
# the given number of seconds each (default 30). Fails when any target finds a crash.
# Corpora grow in build/fuzz/fuzz-work/; the seeds in fuzz/corpus/<target>/ are only read.
set -euo pipefail
seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset fuzz
cmake --build --preset fuzz --target dorivo_fuzz_all -j "${DORIVO_JOBS:-2}"

build=$root/build/fuzz
work=$build/fuzz-work
failed=()
found=0
for binary in "$build"/fuzz/fuzz_*; do
  [ -f "$binary" ] && [ -x "$binary" ] || continue
  found=1
  name=$(basename "$binary")
  corpus=$work/corpus/$name
  artifacts=$work/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  inputs=("$corpus")
  [ -d "fuzz/corpus/$name" ] && inputs+=("fuzz/corpus/$name")
  echo "== $name: ${seconds}s"
  if ! "$binary" "${args[@]}" "${inputs[@]}"; then
    echo "!! $name failed; reproducer in $artifacts" >&2
    failed+=("$name")
  fi
done

if [ "$found" = 0 ]; then
  echo "no fuzz targets were built" >&2
  exit 1
fi
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets ran clean"
