#!/usr/bin/env bash
# Puts the Wayland layer-shell protocol description into the cache folder,
# where the build generates its client code with wayland-scanner. No Debian
# binary package ships the XML; the wlroots source package does, so it is
# taken from there (apt verifies the download against the signed index).
set -euo pipefail

CACHE="${QUILLFERN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillfern}"
OUT="$CACHE/protocols/wlr-layer-shell-unstable-v1.xml"
if [ -s "$OUT" ]; then
    echo "layer-shell protocol: cached in $OUT"
    exit 0
fi

"$(dirname "$0")/deb-src.sh"
WORK="$(mktemp -d)"
chmod 755 "$WORK"  # apt hands the download to its own user
trap 'rm -rf "$WORK"' EXIT
(cd "$WORK" && apt-get source -q --download-only wlroots >/dev/null)
ORIG=$(find "$WORK" -maxdepth 1 -name 'wlroots_*.orig.tar.*' | head -n1)
if [ -z "$ORIG" ]; then
    echo "layer-shell protocol: the wlroots source package did not download" >&2
    exit 1
fi
tar -xf "$ORIG" -C "$WORK" --wildcards '*/protocol/wlr-layer-shell-unstable-v1.xml'
mkdir -p "$(dirname "$OUT")"
cp "$(find "$WORK" -name wlr-layer-shell-unstable-v1.xml | head -n1)" "$OUT.tmp"
mv "$OUT.tmp" "$OUT"
echo "layer-shell protocol: taken from $(basename "$ORIG") into $OUT"
