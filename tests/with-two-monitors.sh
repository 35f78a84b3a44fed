#!/usr/bin/env bash
# Runs a command on an X display with two monitors side by side:
#     with-two-monitors.sh <width>x<height> <command> [args...]
# Xvfb cannot give the programs two displays (its Xinerama screens and
# RandR monitors are not RandR outputs, which is what SDL lists), so this is
# Xorg with the dummy video driver, whose outputs DUMMY0 and DUMMY1 become
# the left and the right monitor. The server reports its display number on
# a pipe (-displayfd), so several can start at once.
set -uo pipefail
size="$1"
shift
width="${size%x*}"
height="${size#*x}"
xorg=/usr/lib/xorg/Xorg
if [ ! -x "$xorg" ] || ! command -v xrandr >/dev/null; then
    echo "with-two-monitors.sh: needs Xorg with the dummy driver and xrandr (scripts/setup.sh)" >&2
    exit 1
fi
dir="$(mktemp -d /tmp/qf_xorg_XXXXXX)"
trap 'rm -rf "$dir"' EXIT
# The size is one of the standard modes the driver knows (800x600,
# 1024x768, 1280x720, ...), which the wide sync ranges all allow. Each output
# lists the smaller standard modes too (640x480, ...): the player can run at a
# mode other than its monitor's desktop.
cat >"$dir/xorg.conf" <<CONF
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "PciForceNone" "true"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 64000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 1.0 - 200.0
    VertRefresh 1.0 - 200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "${width}x${height}"
        Virtual $((width * 2)) $height
    EndSubSection
EndSection
CONF
mkfifo "$dir/fd" || exit 1
"$xorg" -displayfd 3 -config "$dir/xorg.conf" -logfile "$dir/xorg.log" -noreset -nolisten tcp -novtswitch \
    -sharevts 3>"$dir/fd" >/dev/null 2>&1 &
server=$!
# The server goes with the script, also when a time limit ends the test.
trap 'kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' TERM INT
number=""
read -r -t 60 number <"$dir/fd"
if [ -z "$number" ]; then
    echo "with-two-monitors.sh: the X server did not start" >&2
    tail -20 "$dir/xorg.log" >&2 2>/dev/null
    kill "$server" 2>/dev/null
    exit 1
fi
export DISPLAY=":$number"
if ! { xrandr --output DUMMY0 --mode "${width}x${height}" --pos 0x0 --primary &&
       xrandr --addmode DUMMY1 "${width}x${height}" &&
       xrandr --output DUMMY1 --mode "${width}x${height}" --right-of DUMMY0 &&
       xrandr >/dev/null; }; then
    echo "with-two-monitors.sh: the second monitor could not be set up" >&2
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    exit 1
fi
# (The last query probes the outputs: until then the dummy driver's current
# configuration, which programs read, still lacks the second monitor.)
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
