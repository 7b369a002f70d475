#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ (in build-fuzz) and runs each on its seed corpus
# (fuzz/corpus/<target>/) for N seconds, default 30. A crash stops the script with the failing
# input left as build-fuzz/crash-<target>-*; new inputs found go to build-fuzz/corpus/<target>/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(fuzz_phonebook fuzz_cli_args fuzz_sites_file fuzz_report fuzz_request_parser fuzz_receive_window
    fuzz_history_export)

# clang++ with its libFuzzer runtime (Debian's clang is version 14).
scripts/install-packages.sh clang libfuzzer-14-dev ccache

CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DDKF_FUZZ=ON -DDKF_BUILD_TESTS=OFF \
    -DDKF_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
ninja -C build-fuzz "${targets[@]}"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for t in "${targets[@]}"; do
    work="build-fuzz/corpus/$t"
    mkdir -p "$work"
    echo "== $t: ${seconds}s"
    rc=0
    "build-fuzz/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="build-fuzz/crash-$t-" "$work" "fuzz/corpus/$t" >"build-fuzz/$t.log" 2>&1 ||
        rc=$?
    # The figures: executions, speed and coverage at the end, and any finding.
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec)|ERROR|SUMMARY|Test unit written' \
        "build-fuzz/$t.log" || true
    [[ $rc -eq 0 ]] || { tail -40 "build-fuzz/$t.log"; echo "fuzz.sh: $t failed" >&2; exit 1; }
done
