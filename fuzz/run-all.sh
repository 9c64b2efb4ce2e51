#!/usr/bin/env bash
# Runs every fuzz target for a while: fuzz/run-all.sh BUILD_DIR [SECONDS]
#
# BUILD_DIR is a tree configured with -DZELK_FUZZ=ON (see fuzz/CMakeLists.txt);
# each target runs SECONDS seconds (default 30) on a copy of its seed corpus,
# so that the committed corpus never grows. Prints one line per target with
# the executions libFuzzer counted, and exits non-zero when a target crashed,
# leaked, hit a sanitizer report, a broken invariant or the time limit of one
# input, or is missing. The inputs that failed are kept in
# BUILD_DIR/fuzz-artifacts/<target>/.
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd) || exit 2
seconds=${2:-30}

# The longest input worth trying, per target: room beyond every fixed buffer
# and limit that the code under test has (PATH's 8192 units, the 300-byte
# rendering, 14-character channel names), without slowing the search.
max_len() {
  case "$1" in
    search_path) echo 20000 ;;
    rc_script) echo 16384 ;;
    globs | mimeapps | magic | mime_cache) echo 8192 ;;
    desktop_exec) echo 4096 ;;
    command_line | dos_path) echo 2048 ;;
    debugstr) echo 1400 ;;
    debug_config) echo 1024 ;;
    wildcard) echo 512 ;;
    *) echo 4096 ;;
  esac
}

work=$(mktemp -d /tmp/opla-fuzz-run-XXXXXX)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
total=0
printf '%-14s %12s %8s  %s\n' target executions seconds result
for corpus in "$here"/corpus/*/; do
  name=$(basename "$corpus")
  bin=$build/fuzz/fuzz_$name
  if [ ! -x "$bin" ]; then
    printf '%-14s %12s %8s  %s\n' "$name" - - "not built: $bin"
    status=1
    continue
  fi
  cp -r "$corpus" "$work/$name"
  artifacts=$build/fuzz-artifacts/$name
  mkdir -p "$artifacts"
  start=$(date +%s)
  # Absolute paths throughout: some targets change their working directory.
  "$bin" -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work/$name" >"$work/$name.log" 2>&1
  rc=$?
  elapsed=$(($(date +%s) - start))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -n 1)
  total=$((total + ${execs:-0}))
  if [ $rc -eq 0 ]; then
    printf '%-14s %12s %8s  %s\n' "$name" "${execs:-?}" "$elapsed" ok
  else
    printf '%-14s %12s %8s  %s\n' "$name" "${execs:-?}" "$elapsed" "FAILED (exit $rc), inputs in $artifacts"
    grep -E 'invariant broken|^  |ERROR: |SUMMARY: |Test unit written' "$work/$name.log" | head -n 20 | sed 's/^/    /'
    status=1
  fi
done
printf '%-14s %12s\n' total "$total"
exit $status
