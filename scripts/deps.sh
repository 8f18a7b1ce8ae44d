#!/usr/bin/env bash
# Installs the Debian packages the programs need to build and to run (scripts/testdeps.sh adds
# what the tests, fuzzers and benchmarks need).
set -euo pipefail
pkgs=(
  build-essential g++ cmake ninja-build mold pkg-config ccache git ca-certificates
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev libglx-dev libopengl-dev libvulkan-dev
  qt6-qpa-plugins libxkbcommon-dev fonts-dejavu-core
  shared-mime-info
  zlib1g-dev libssl-dev openssl
  libsqlcipher-dev
  libcurl4-openssl-dev
  p7zip-full
  libisofs-dev libburn-dev
  libmariadb-dev
  tzdata
  systemd xdg-utils passwd pkexec
)
source "$(dirname "$0")/aptinstall.sh"
apt_install "${pkgs[@]}"
