#!/usr/bin/env bash
# Builds the programs (not the tests) and starts dkfstat on its built-in simulated meter.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --run
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run.sh: no display here; start it from a desktop session, or try the command line:" >&2
    echo "  build/sim/dkf-sim --link /tmp/dkf-line &  build/app/dkfstat-cli identify --port /tmp/dkf-line" >&2
    exit 1
fi
exec build/app/dkfstat --demo "$@"
