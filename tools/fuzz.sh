#!/usr/bin/env bash
# Runs each libFuzzer target of ./build-sanitize for FUZZ_SECONDS (default 30) from its committed
# seed corpus. New inputs go to a scratch folder, so the committed corpus stays as it is. Any
# crash, leak or sanitizer finding fails the run; its input is kept in build-sanitize/fuzz-findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-30}"
findings="$PWD/build-sanitize/fuzz-findings"
mkdir -p "$findings"
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"

total=0
for target in sanitize_filename numbers store_open csv_read; do
    scratch="$(mktemp -d)"
    log="$(mktemp)"
    echo "fuzz_$target: ${seconds} s"
    if ! "build-sanitize/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
        "$scratch" "$PWD/fuzz/corpus/$target" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz_$target FAILED; the input is in $findings"
        exit 1
    fi
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "fuzz_$target: $runs executions, no findings"
    total=$((total + runs))
    rm -rf "$scratch" "$log"
done
echo "fuzzing: $total executions in all, no findings"
