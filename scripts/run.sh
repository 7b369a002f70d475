#!/usr/bin/env bash
# Builds dkfstat and starts it on its built-in simulated meter.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/app/dkfstat --demo "$@"
