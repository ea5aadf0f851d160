#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the programs need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  libboost-dev libboost-system-dev libboost-thread-dev libboost-date-time-dev
  libboost-log-dev libboost-filesystem-dev
  libspdlog-dev libfmt-dev libhidapi-dev libsystemd-dev systemd libssl-dev openssl
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev
  qt6-base-dev libqt6sql6-sqlite qt6-translations-l10n fonts-wqy-microhei
  socat binutils udev
  libsqlcipher-dev sqlcipher libsqlite3-dev sqlite3 libgsf-1-dev libfreexl-dev python3-xlrd
  poppler-utils xvfb x11-apps x11-utils qt6-svg-dev openbox xdotool
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The readers' udev rule: the logged-in user may open a reader's hidraw node.
bash "$(dirname "$0")/install-udev-rule.sh"
