#!/usr/bin/env bash
# Installs what the build needs on a Debian machine (only what is missing).
#   setup.sh host   the simulated device (the demo)
#   setup.sh [all]  also the tests' tools, the device image's cross compiler and the emulator
#                   that runs the device images (qemu-system-arm), and clang with libFuzzer
#                   for the fuzz targets, and node with the npm packages the tests use
set -euo pipefail
# zlib and cJSON: the host tools call the installed libraries; the firmware compiles their Debian
# source packages (scripts/debian_source.sh, which needs dpkg-dev and the archive keyring)
packages=(cmake ninja-build g++ gcc binutils git pkg-config dpkg-dev debian-archive-keyring
          zlib1g-dev libcjson-dev libstb-dev libgtest-dev libarchive-dev)
# the built-in fonts are generated from the misc-fixed bitmap fonts (tools/fontgen)
packages+=(python3 xfonts-base)
# the host build's block-weight plugin needs the headers of the installed compiler
gcc_major=$(gcc -dumpversion 2>/dev/null | cut -d. -f1 || true)
packages+=("gcc-${gcc_major:-12}-plugin-dev")
if [ "${1:-all}" != "host" ]; then
    packages+=(libgmock-dev libbenchmark-dev dfu-util dosfstools mtools exfatprogs exfat-fuse fdisk
               gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
               qemu-system-arm
               clang libclang-rt-dev clang-format
               gkermit gdb gdbserver
               nodejs tar gzip pigz libarchive-tools)
    # script(1) gives vela-sim --preview a terminal in its test
    packages+=(bsdutils)
    # the USB PD decoder that reads the CC-line trace
    packages+=(sigrok-cli)
    # the font tests: an independent PCF to BDF converter
    packages+=(pcf2bdf)
    # the power-loss replay runs its cuts in parallel (scripts/replay.sh)
    packages+=(parallel)
    # npm ships inside some nodejs builds; Debian's own nodejs needs the npm package beside it
    command -v npm >/dev/null 2>&1 || packages+=(npm)
fi
# the update screens' large font is made at build time by the npm font converter from DejaVu Sans
# Bold (tools/default_assets), so the host build needs node too
packages+=(fonts-dejavu-core nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "setup.sh: these packages are missing: ${missing[*]}" >&2
            echo "setup.sh: installing them needs root, and sudo is not installed. As root, run:" >&2
            echo "    apt-get update && apt-get install -y ${missing[*]}" >&2
            echo "then run this command again." >&2
            exit 1
        fi
        sudo_cmd=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# npm packages of the tests (an independent heatshrink decoder), from each folder's package.json
if [ "${1:-all}" != "host" ]; then
    for dir in tests/toolbox/heatshrink_oracle; do
        dir="$(dirname "$0")/../$dir"
        if [ ! -d "$dir/node_modules" ]; then
            (cd "$dir" && npm install --no-audit --no-fund --silent)
        fi
    done
fi

# the font converter of the build's default assets, in both modes
font_conv="$(dirname "$0")/../tests/toolbox/font_conv_oracle"
if [ ! -d "$font_conv/node_modules" ]; then
    (cd "$font_conv" && npm install --no-audit --no-fund --silent)
fi
