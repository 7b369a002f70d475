#!/usr/bin/env bash
# Installs the Debian packages dkfstat needs to build, run and test (skipping those present),
# then configures and builds. Usage: scripts/setup.sh [--sanitize] [--build-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_extra=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --sanitize) build_dir=build-asan; cmake_extra+=(-DDKF_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
        --build-dir) build_dir="$2"; shift ;;
        *) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

packages=(
    # build
    g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev libcups2-dev libgtest-dev libgmock-dev
    libbenchmark-dev
    # run: fonts metric-compatible with Tahoma and Courier New
    fonts-liberation2 fonts-dejavu-core
    # tests: a throwaway CUPS server, PDF text extraction, a virtual display
    cups-daemon cups-client poppler-utils xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    cmake -S . -B "$build_dir" -G Ninja "${cmake_extra[@]}"
fi
cmake --build "$build_dir" -j "$(nproc)"
