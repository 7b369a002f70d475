#!/usr/bin/env bash
# Builds dkfstat and runs every test. With --sanitize: under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a separate build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build
if [[ "${1:-}" == "--sanitize" ]]; then
    build_dir=build-asan
    scripts/setup.sh --sanitize
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
    export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
else
    scripts/setup.sh
fi
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
cd "$build_dir"
ctest --output-on-failure -j 2 --timeout 300
