#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the programs need.
set -euo pipefail
pkgs=(
  build-essential g++ clang libclang-rt-14-dev cmake ninja-build mold pkg-config ccache git ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev libglx-dev libopengl-dev libvulkan-dev
  qt6-qpa-plugins libxkbcommon-dev fonts-dejavu-core
  shared-mime-info
  zlib1g-dev libssl-dev openssl
  libsqlcipher-dev sqlcipher
  libcurl4-openssl-dev
  p7zip-full
  libisofs-dev libburn-dev xorriso
  libmariadb-dev mariadb-server mariadb-client
  python3 python3-pyftpdlib python3-openssl python3-aiosmtpd
  zip unzip curl
  xvfb xauth
  e2fsprogs util-linux procps iproute2 tzdata
  systemd xdg-utils passwd pkexec
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
