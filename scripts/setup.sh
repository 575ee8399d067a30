#!/bin/sh
# Installs every Debian package the project needs to build, play and test.
# Safe to run again: it only calls apt-get when something is missing.
set -eu

PACKAGES="
build-essential cmake pkg-config git
libglfw3-dev libglew-dev libgl1-mesa-dev libopenal-dev libenet-dev libdeflate-dev zlib1g-dev libinih-dev
liblodepng-dev libstb-dev libsndfile1-dev libcjson-dev libcurl4-openssl-dev openssl
libgtest-dev libgmock-dev googletest libbenchmark-dev
clang libclang-rt-dev
xvfb xauth libgl1-mesa-dri xdotool x11-utils libx11-dev xclip
fonts-dejavu-core fonts-liberation
python3
dpkg-dev desktop-file-utils appstream man-db systemd gzip
libcpp-httplib-dev libhiredis-dev redis-server libmaxminddb-dev nginx
vde2 iproute2
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "setup: installing$missing"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
else
  SUDO="sudo"
fi
$SUDO apt-get update
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
