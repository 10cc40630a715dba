#!/usr/bin/env bash
# A long fuzzing run of one target, whose finds are kept: the target runs for MINUTES (default 10)
# at the lowest priority, one process, seeded from its committed corpus fuzz/corpus/TARGET/ and
# its dictionary, then `-merge=1` adds to the committed corpus only the inputs that reach
# something it did not reach before. Commit the grown folder and add the run to the ledger in
# fuzz/README.md (the last line printed here gives the figures).
#
#   bash scripts/fuzz-long.sh fuzz_request_head 15
#
# Builds the fuzz preset first unless --run-only. The run's own corpus and any reproducer stay in
# build/fuzz/long/TARGET/. Exits non-zero (after merging what was found before it) when the
# target crashed, leaked or timed out; the reproducer's path is printed.
set -euo pipefail
build_step=1
if [ "${1:-}" = --run-only ]; then
  build_step=
  shift
fi
name=${1:?usage: fuzz-long.sh [--run-only] TARGET [MINUTES]}
minutes=${2:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}

if [ -n "$build_step" ]; then
  nice -n 19 cmake --preset fuzz >/dev/null
  nice -n 19 cmake --build --preset fuzz --target "$name"
fi
binary=$root/build/fuzz/fuzz/$name
[ -x "$binary" ] || { echo "no fuzz target $binary" >&2; exit 2; }

work=$root/build/fuzz/long/$name
seeds=$root/fuzz/corpus/$name
mkdir -p "$work/corpus" "$work/artifacts" "$seeds"
log=$work/run-$(date -u +%Y%m%dT%H%M%SZ).log

# The options a target needs in every run (fuzz/TARGET.options, one flag a line) and its
# dictionary. A one-process run: the machine is shared, and the ledger counts target-hours.
args=(-max_total_time=$((minutes * 60)) -timeout=10 -print_final_stats=1
      -artifact_prefix="$work/artifacts/")
[ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
if [ -f "fuzz/$name.options" ]; then
  while read -r option; do
    [ -n "$option" ] && [ "${option:0:1}" != "#" ] && args+=("$option")
  done <"fuzz/$name.options"
fi

before=$(find "$seeds" -type f | wc -l)
echo "== $name: $minutes min, seeds $before, log $log"
rc=0
nice -n 19 "$binary" "${args[@]}" "$work/corpus" "$seeds" >"$log" 2>&1 || rc=$?
grep -E '^(stat::|INFO: Seed|#[0-9]+ +DONE)' "$log" || true

# Whatever the outcome, keep the new coverage: the committed folder is the merge's output, so
# its inputs stay and only the run's inputs that add features join it.
nice -n 19 "$binary" -merge=1 -timeout=10 "$seeds" "$work/corpus" >"$work/merge.log" 2>&1 ||
  { echo "merge failed, see $work/merge.log" >&2; exit 1; }
after=$(find "$seeds" -type f | wc -l)
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
echo "ledger: $name $(date -u +%F) ${minutes} min, ${execs:-?} executions, corpus $before -> $after, exit $rc"
if [ "$rc" -ne 0 ]; then
  echo "!! $name stopped with exit $rc; reproducer in $work/artifacts/ (log $log)" >&2
  ls -l "$work/artifacts/" >&2 || true
  exit "$rc"
fi
