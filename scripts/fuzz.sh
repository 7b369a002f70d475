#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ (in build-asan) and runs each on its seed corpus
# (fuzz/corpus/<target>/) for N seconds, default 30. A crash stops the script with the failing
# input left as build-asan/crash-<target>-*; new inputs found go to build-asan/corpus/<target>/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(fuzz_phonebook fuzz_cli_args fuzz_sites_file fuzz_report fuzz_request_parser fuzz_receive_window
    fuzz_history_export)

# The targets live in the sanitizer build (clang++ with its libFuzzer runtime); when the tests
# were built there already, only the targets are linked.
scripts/setup.sh --fuzz
ninja -C build-asan "${targets[@]}"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for t in "${targets[@]}"; do
    work="build-asan/corpus/$t"
    mkdir -p "$work"
    echo "== $t: ${seconds}s"
    rc=0
    "build-asan/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="build-asan/crash-$t-" "$work" "fuzz/corpus/$t" >"build-asan/$t.log" 2>&1 ||
        rc=$?
    # The figures: executions, speed and coverage at the end, and any finding.
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec)|ERROR|SUMMARY|Test unit written' \
        "build-asan/$t.log" || true
    [[ $rc -eq 0 ]] || { tail -40 "build-asan/$t.log"; echo "fuzz.sh: $t failed" >&2; exit 1; }
done
