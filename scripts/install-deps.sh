#!/bin/bash
# Installs the Debian packages needed to build VeltoFTP, when any is missing.
set -uo pipefail
packages=(cmake ninja-build pkg-config g++ git libcurl4-openssl-dev libssh-dev libexpat1-dev libssl-dev
  nlohmann-json3-dev libsecret-1-dev libglib2.0-dev libre2-dev libicu-dev qt6-base-dev libqt6opengl6-dev
  libgl-dev libgtest-dev libgmock-dev libbenchmark-dev)
# the application's icons: the freedesktop theme it sets, and the SVG plugins that draw its symbolic icons
packages+=(adwaita-icon-theme libqt6svg6)
packages+=(libxcb1-dev libpng-dev)  # the desktop tests' window closer and screenshot reader (velto_shot)
# the fonts the test session pins (tests/servers/desktop-session.sh): DejaVu for the interface; the view tests
# lay out CJK and emoji text
packages+=(fonts-dejavu-core fonts-wqy-microhei fonts-noto-color-emoji)
packages+=(clang-format)  # scripts/check.sh
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing build packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -qq || exit 1
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" || exit 1
