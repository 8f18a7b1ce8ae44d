#!/usr/bin/env bash
# Installs the Debian packages that only the tests, fuzzers and benchmarks need: the test
# frameworks, clang for the fuzzers, the private test servers (MariaDB, FTP, SMTP) and the peer
# tools the tests check our files with.
set -euo pipefail
pkgs=(
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  sqlcipher
  xorriso
  mariadb-server mariadb-client
  python3 python3-pyftpdlib python3-openssl python3-aiosmtpd python3-dbus python3-gi dbus-daemon
  zip unzip curl libarchive-tools
  xvfb xauth openbox libxcb1-dev
  e2fsprogs util-linux procps iproute2
  desktop-file-utils
  ntfs-3g exfat-fuse exfatprogs fusefat dosfstools sshfs openssh-server openssh-client fuse3
)
source "$(dirname "$0")/aptinstall.sh"
# The tests start private MariaDB servers of their own: the system's server is not left
# enabled to start at every boot.
fresh_server=0
dpkg-query -W -f='${Status}' mariadb-server 2>/dev/null | grep -q 'install ok installed' || fresh_server=1
apt_install "${pkgs[@]}"
if [ "$fresh_server" = 1 ] && command -v systemctl >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO systemctl disable mariadb.service >/dev/null 2>&1 || true
  $SUDO systemctl stop mariadb.service >/dev/null 2>&1 || true
fi
