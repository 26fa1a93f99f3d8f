#!/usr/bin/env bash
# Installs what the build needs on a Debian machine (only what is missing).
#   setup.sh host   the simulated device (the demo)
#   setup.sh [all]  also the tests' tools, the device image's cross compiler and the emulator
#                   that runs the device images (qemu-system-arm)
set -euo pipefail
packages=(cmake ninja-build g++ gcc binutils git pkg-config
          zlib1g-dev libcjson-dev libstb-dev libgtest-dev)
if [ "${1:-all}" != "host" ]; then
    packages+=(libgmock-dev libbenchmark-dev
               gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
               qemu-system-arm)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    echo "Installing: ${missing[*]}"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
