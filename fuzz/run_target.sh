#!/usr/bin/env bash
# Runs one libFuzzer target over its seed corpus plus a fixed number of fresh
# executions: run_target.sh <target> <corpus folder> <runs>.
# New inputs and crash artifacts go to a temporary folder, so the checked-in
# corpus never changes. Fails on any crash, leak, timeout or sanitizer report.
set -euo pipefail
target=$1 corpus=$2 runs=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/new"
seeds=()
[ -d "$corpus" ] && seeds+=("$corpus")
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$target" -runs="$runs" -seed=1 -timeout=30 -rss_limit_mb=4096 -error_exitcode=77 \
            -print_final_stats=1 -close_fd_mask=3 -artifact_prefix="$work/" "$work/new" "${seeds[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$crash" ] || continue
    echo "[fuzz] failing input $(basename "$crash") (base64): $(base64 -w0 "$crash")"
  done
fi
exit "$status"
