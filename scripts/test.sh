#!/usr/bin/env bash
# Builds dkfstat and runs every test. Each mode below has its own build directory:
#   --sanitize  every test, built by clang++ (optimised), under AddressSanitizer and
#               UndefinedBehaviorSanitizer (build-asan)
#   --clang     every test, built by clang++ in Release (build-clang)
#   --tsan      the tests labelled `threads` under ThreadSanitizer (build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build
ctest_args=()
run=()
case "${1:-}" in
    "") scripts/setup.sh ;;
    --sanitize)
        build_dir=build-asan
        scripts/setup.sh --sanitize
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
        export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        ;;
    --clang)
        build_dir=build-clang
        scripts/setup.sh --clang
        ;;
    --tsan)
        build_dir=build-tsan
        scripts/setup.sh --tsan
        # A report fails the test at its exit (exit code 66).
        export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp:second_deadlock_stack=1"
        ctest_args=(-L threads)
        run=("$PWD/scripts/no-aslr.sh")
        ;;
    *) echo "test.sh: unknown option $1" >&2; exit 2 ;;
esac
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
cd "$build_dir"
"${run[@]}" ctest --output-on-failure -j 2 --timeout 300 "${ctest_args[@]}"
