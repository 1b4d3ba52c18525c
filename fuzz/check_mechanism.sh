#!/usr/bin/env bash
# check_mechanism.sh <runner> <mechanism_check target>: the runner must pass a
# clean corpus and fail a corpus holding the one input the target crashes on.
set -uo pipefail
runner=$1 target=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/clean" "$work/crashing"
printf 'harmless' > "$work/clean/seed"
printf 'harmless' > "$work/crashing/seed"
printf 'FUZZ-MECHANISM-CRASH' > "$work/crashing/crash"

if ! "$runner" "$target" "$work/clean" 200 >"$work/clean.log" 2>&1; then
  cat "$work/clean.log"
  echo "[fuzz] the runner failed a corpus without a crashing input"
  exit 1
fi
if "$runner" "$target" "$work/crashing" 200 >"$work/crashing.log" 2>&1; then
  cat "$work/crashing.log"
  echo "[fuzz] the runner passed a corpus holding a crashing input"
  exit 1
fi
grep -q "AddressSanitizer: heap-buffer-overflow" "$work/crashing.log" || { cat "$work/crashing.log"; exit 1; }
echo "[fuzz] mechanism checked: clean corpus passes, crashing input fails"
