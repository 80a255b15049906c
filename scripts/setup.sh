#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Zirkulo
# need. Safe to run again: only missing packages are installed, and the
# package lists are refreshed once, only when something is missing.
#   --qt6   also the Qt 6 packages, for a build configured with -DZIRKULO_QT=6
set -euo pipefail

with_qt6=0
for arg in "$@"; do
  case "$arg" in
    --qt6) with_qt6=1 ;;
    *) echo "usage: $0 [--qt6]" >&2; exit 2 ;;
  esac
done

packages=(
  g++ cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev libqt5svg5-dev libqt5svg5
  libudev-dev umockdev libumockdev-dev
  clang libclang-rt-14-dev
  xvfb xauth fonts-dejavu-core
  dpkg-dev file help2man
  poppler-utils
  qtmultimedia5-dev libqt5multimedia5-plugins
  libcpp-httplib-dev
  mosquitto libmosquitto-dev openssl
  libxlsxwriter-dev unzip
  chromium chromium-driver python3-selenium
)
if [ "$with_qt6" -eq 1 ]; then
  packages+=(
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-svg-dev qt6-multimedia-dev
    libqt6opengl6-dev libgl-dev
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
