#!/usr/bin/env bash
# Makes sure apt knows the deb-src entries that `apt-get source` needs
# (build-luabind.sh and fetch-layer-shell.sh take Debian source packages).
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# apt-get source needs deb-src entries; derive them from the machine's own
# deb entries (deb822 .sources files and one-line sources.list alike).
have_src() {
    grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}
if ! have_src; then
    SRC_LIST=/etc/apt/sources.list.d/quillfern-deb-src.sources
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        case "$f" in *quillfern*) continue ;; esac
        awk '/^Types:/ { sub(/deb( |$)/, "deb-src "); } { print }' "$f" | sed 's/deb-src deb-src/deb-src/' >> "$tmp"
        echo >> "$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
        grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$tmp.list" || true
        if [ -s "$tmp.list" ]; then
            $SUDO cp "$tmp.list" /etc/apt/sources.list.d/quillfern-deb-src.list
        fi
    fi
    if [ -s "$tmp" ]; then
        # Keep only stanzas that now name deb-src.
        $SUDO cp "$tmp" "$SRC_LIST"
    fi
    rm -f "$tmp" "$tmp.list"
    $SUDO apt-get update -q
fi
