#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them.
#
#   scripts/fuzz.sh check
#       What CI runs: each target over its seeds in fuzz/corpus/<name> for a bounded number of
#       runs with a fixed random seed; fails on the first crash, leak or broken expectation.
#   scripts/fuzz.sh run [--time SECONDS] [--runs COUNT] [--jobs N] [--out DIR] [TARGET...]
#       A long campaign, per target for SECONDS (default 3600) or COUNT executions, whichever
#       ends first, N targets at a time (default 2, at most 4). New inputs grow the work corpus
#       DIR/corpus/<name> (default DIR: build/fuzz-campaign), outside the tree; crashes land in
#       DIR/crashes/<name>/. Without TARGET names, every target runs. Prints executions, time and coverage per target.
#   scripts/fuzz.sh list
#       The target names.
#
# A crash is replayed with: build/fuzz/fuzz/fuzz_<name> <crash file>
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Runs per target in `check`: enough to mutate every seed many times, small enough that the
# slowest target (it seals and opens whole locked files) takes seconds on a loaded machine.
check_runs=2000
bin=build/fuzz/fuzz

targets() {
  for dir in fuzz/corpus/*/; do basename "$dir"; done
}

cores() {
  local n
  n=$(nproc)
  [ "$n" -gt 4 ] && n=4
  echo "$n"
}

build() {
  [ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$(cores)" >/dev/null
}

dict_args() {
  [ -f "fuzz/dict/$1.dict" ] && echo "-dict=fuzz/dict/$1.dict"
  return 0
}

# Prints "<name> <runs> runs in <s> s, cov <c>, ft <f>" from a libFuzzer log.
summary() {
  local name=$1 log=$2 runs secs stats
  runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  secs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$log" | tail -1)
  stats=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  printf '%-20s %10s runs %6s s   %s\n' "$name" "${runs:-?}" "${secs:-?}" "${stats:-no coverage line}"
}

check_one() {
  local name=$1 work=$2
  local log="$work/$name.log" new="$work/$name.new"
  mkdir -p "$new" "$work/crashes"
  # New inputs go to the first folder, never into the tree's seeds.
  # shellcheck disable=SC2046
  if "$bin/fuzz_$name" -runs="$check_runs" -seed=1 -timeout=120 $(dict_args "$name") \
      -artifact_prefix="$work/crashes/$name-" "$new" "fuzz/corpus/$name" >"$log" 2>&1; then
    summary "$name" "$log"
  else
    echo "fuzz_$name FAILED; its output ends:" >&2
    tail -n 40 "$log" >&2
    ls "$work/crashes/$name-"* 2>/dev/null >&2 || true
    return 1
  fi
}

run_one() {
  local name=$1 out=$2 limits=$3
  mkdir -p "$out/corpus/$name" "$out/crashes/$name" "$out/logs"
  local log="$out/logs/$name.log"
  # shellcheck disable=SC2046,SC2086
  "$bin/fuzz_$name" $limits -timeout=60 -print_final_stats=1 $(dict_args "$name") \
    -artifact_prefix="$out/crashes/$name/" "$out/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1 || true
  local crashes
  crashes=$(find "$out/crashes/$name" -type f | wc -l)
  printf '%s   crashes: %s\n' "$(summary "$name" "$log")" "$crashes"
}

# A smaller quarantine and no fill of fresh allocations: the readers allocate a lot, and with
# the defaults the sanitizer's page faults took most of the time. Leaks are still detected.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=5}

export -f summary check_one run_one dict_args
export bin check_runs

command=${1:-}
shift || true
case "$command" in
  list)
    targets
    ;;
  check)
    build
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    targets | xargs -P "$(cores)" -I{} bash -c 'check_one "$1" "$2"' _ {} "$work"
    ;;
  run)
    time_limit=3600
    runs_limit=-1
    jobs=2
    out=build/fuzz-campaign
    chosen=()
    while [ $# -gt 0 ]; do
      case "$1" in
        --time) time_limit=$2; shift 2 ;;
        --runs) runs_limit=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
        *) chosen+=("$1"); shift ;;
      esac
    done
    [ "$jobs" -gt 4 ] && jobs=4
    [ ${#chosen[@]} -gt 0 ] || mapfile -t chosen < <(targets)
    for name in "${chosen[@]}"; do
      [ -d "fuzz/corpus/$name" ] || { echo "fuzz.sh: no target $name" >&2; exit 2; }
    done
    build
    printf '%s\n' "${chosen[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2" "$3"' _ {} "$out" "-max_total_time=$time_limit -runs=$runs_limit"
    ;;
  *)
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
