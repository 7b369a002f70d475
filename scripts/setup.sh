#!/usr/bin/env bash
# Installs the Debian packages dkfstat needs to build, run and test (skipping those present),
# then configures and builds with warnings as errors.
# Usage: scripts/setup.sh [--run | --sanitize | --clang | --tsan] [--build-dir DIR]
#   --run       only what the programs need: no test packages, no tests, only the three programs
#   --sanitize  clang++ with AddressSanitizer and UndefinedBehaviorSanitizer, optimised, in
#               build-asan; the libFuzzer targets (scripts/fuzz.sh) are built there too
#   --fuzz      as --sanitize, building only the libFuzzer targets
#   --clang     clang++, Release, in build-clang
#   --tsan      ThreadSanitizer, Debug, in build-tsan; builds only the tests labelled `threads`
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_extra=()
build_target=()
extra_packages=()
tsan=false
tests=true
while [[ $# -gt 0 ]]; do
    case "$1" in
        --run)
            tests=false
            cmake_extra+=(-DDKF_BUILD_TESTS=OFF)
            build_target=(--target dkfstat dkfstat-cli dkf-sim man)
            ;;
        --sanitize | --fuzz)
            # One clang++ build stands for two: the sanitizers' checks, and an optimised clang++
            # build with warnings as errors beside the g++ one.
            build_dir=build-asan
            cmake_extra+=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
                          -DDKF_SANITIZE=ON -DDKF_FUZZ=ON)
            extra_packages+=(clang libfuzzer-14-dev)
            if [[ $1 == --fuzz ]]; then tests=false; build_target=(--target fuzz_all); fi
            ;;
        --clang)
            build_dir=build-clang
            cmake_extra+=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release)
            extra_packages+=(clang)
            ;;
        --tsan)
            build_dir=build-tsan
            cmake_extra+=(-DDKF_TSAN=ON -DCMAKE_BUILD_TYPE=Debug)
            build_target=(--target tests_threads)
            tsan=true
            ;;
        --build-dir) build_dir="$2"; shift ;;
        *) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

packages=(
    # build
    g++ cmake ninja-build ccache pkg-config qt6-base-dev libgl-dev libcups2-dev libsqlite3-dev
    libtomlplusplus-dev libtelnet-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libpq-dev
    libmosquitto-dev nlohmann-json3-dev
    # run: fonts metric-compatible with Tahoma and Courier New
    fonts-liberation2 fonts-dejavu-core
    "${extra_packages[@]}"
)
if $tests; then
    # tests: GoogleTest, a throwaway CUPS server, PDF text extraction, a virtual display, a
    # serial device server in front of the simulator, Python (its csv and json modules read the
    # command line's exports back)
    packages+=(libgtest-dev libgmock-dev cups-daemon cups-client poppler-utils xvfb xauth ser2net
               python3)
    # tests: throwaway InfluxDB (line protocol, spoken to with curl) and PostgreSQL 15 servers
    packages+=(influxdb curl postgresql)
    # tests: a throwaway MQTT broker (mosquitto_passwd makes its password file; openssl its TLS
    # certificates)
    packages+=(mosquitto openssl)
    # tests: promtool checks the metrics file and evaluates the README's alert on it; Jinja2
    # renders the Home Assistant templates as Home Assistant does
    packages+=(prometheus python3-jinja2)
    # A build directory that --run configured without them gets them back.
    cmake_extra+=(-DDKF_BUILD_TESTS=ON)
fi

scripts/install-packages.sh "${packages[@]}"

# Configured every time, so that options reach a build directory made before they existed
# (cmake skips what is unchanged). The generator can only be chosen for a new directory.
generator=()
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then generator=(-G Ninja); fi
# ccache: a second build of the same sources (another build directory, a clean clone) takes
# seconds. Its cache stays under ~/.cache/ccache; CCACHE_DIR moves it.
cmake -S . -B "$build_dir" "${generator[@]}" -DDKF_WERROR=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    "${cmake_extra[@]}"

# The build lists the tests by running each test binary. ThreadSanitizer's runtime cannot start
# when the kernel randomizes mmap addresses over more bits than it expects ("unexpected memory
# mapping"); without address randomization it always can.
run=()
if $tsan; then run=(scripts/no-aslr.sh); fi
"${run[@]}" cmake --build "$build_dir" -j "$(nproc)" "${build_target[@]}"
