#!/usr/bin/env bash
# Runs a command, and the processes it starts, without address space layout randomization where
# the system allows it. ThreadSanitizer's runtime needs that on kernels that randomize mmap
# addresses over more bits than it expects (it stops with "unexpected memory mapping").
set -euo pipefail
if setarch "$(uname -m)" -R true 2>/dev/null; then
    exec setarch "$(uname -m)" -R "$@"
fi
exec "$@"
