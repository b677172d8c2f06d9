#!/bin/sh
# Installs the Debian packages needed to build, run and test, when missing.
set -e
PKGS="build-essential cmake ninja-build pkg-config python3 zlib1g-dev libjpeg62-turbo-dev \
libgl-dev libglu1-mesa-dev libgl1-mesa-dri libegl-dev libegl-mesa0 libx11-dev libxtst-dev libxfixes-dev libgtkmm-3.0-dev \
libgraphicsmagick1-dev libgtest-dev googletest libgmock-dev libbenchmark-dev \
xvfb xauth x11-utils imagemagick time clang libclang-rt-dev"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
