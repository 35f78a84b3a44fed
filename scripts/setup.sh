#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need, then
# builds luabind from Debian's source package against LuaJIT.
# Safe to run again: it skips work that is already done.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config dpkg-dev git
    libgtest-dev libgmock-dev libbenchmark-dev
    libluajit-5.1-dev
    libprotobuf-dev protobuf-compiler
    libboost-dev
    nlohmann-json3-dev
    libtinyxml-dev
    libpugixml-dev
    libimgui-dev
    libcurl4-openssl-dev
    libvorbis-dev libogg-dev
    libsdl2-dev
    libegl-dev libgl-dev libegl1-mesa-dev libgl1-mesa-dri libgbm1
    glslang-dev glslang-tools spirv-tools
    spirv-cross libspirv-cross-c-shared-dev
    libopenal-dev libopenal1
    libsndfile1-dev
    libstb-dev
    libfreetype-dev fonts-dejavu-core
    libgtk-3-dev
    at-spi2-core python3-pyatspi dbus xdg-utils python3-gi gir1.2-gtk-3.0
    xvfb xauth libxtst-dev
    libunwind-dev libdw-dev libxss-dev libxext-dev libdbus-1-dev xdg-user-dirs
    libx11-dev x11-utils xscreensaver openbox
    libayatana-appindicator3-dev libnotify-dev
    libwayland-dev libwayland-bin wayland-protocols sway swaybg grim gsettings-desktop-schemas libglib2.0-bin
    libre2-dev libharfbuzz-dev
    libembree-dev libsquish-dev libmeshoptimizer-dev
    libfluidsynth-dev fluidr3mono-gm-soundfont
    xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils libxrandr-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
    echo "setup: all packages present"
fi

"$(dirname "$0")/build-luabind.sh"
"$(dirname "$0")/fetch-layer-shell.sh"
