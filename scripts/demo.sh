#!/usr/bin/env bash
# Installs what is missing, builds the simulated device and boots it once: the device log of
# USART6 appears on the terminal as the device sends it. Extra arguments go to vela-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh host
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)"
state=build/demo-state
mkdir -p "$state"
exec build/host/sim/supervisor/vela-sim --state "$state" --until "Startup complete" "$@"
