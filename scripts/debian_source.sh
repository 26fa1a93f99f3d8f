#!/usr/bin/env bash
# Fetches and unpacks the Debian source package of a dependency that the firmware compiles for
# both targets (the cross toolchain has no Debian build of it), with apt settings of its own, so
# the machine's sources and lists stay as they are.
#   debian_source.sh PACKAGE DEST
# DEST receives the unpacked source tree (Debian's patches applied); an existing DEST is kept.
# Needs dpkg-dev (dpkg-source) and network access to deb.debian.org.
set -euo pipefail
pkg=$1
dest=$2
[ -d "$dest" ] && exit 0
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" "$work/get"
cat >"$work/parts/src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
apt_opts=(-o "Dir::Etc::SourceList=$work/none" -o "Dir::Etc::SourceParts=$work/parts"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
          -o "APT::Sandbox::User=$(id -un)" -qq)
apt-get "${apt_opts[@]}" update
(cd "$work/get" && apt-get "${apt_opts[@]}" source --download-only "$pkg" >/dev/null)
dsc=$(ls "$work"/get/*.dsc | head -n 1)
mkdir -p "$(dirname "$dest")"
dpkg-source --no-check -x "$dsc" "$work/tree" >/dev/null
mv -T "$work/tree" "$dest" 2>/dev/null || [ -d "$dest" ] # another configure got there first
echo "debian_source.sh: $pkg $(basename "$dsc" .dsc) in $dest"
