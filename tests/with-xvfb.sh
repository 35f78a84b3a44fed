#!/usr/bin/env bash
# Runs a command under a virtual X display of its own:
#     with-xvfb.sh <width>x<height>x<depth> <command> [args...]
# The server picks a free display number itself and reports it on a pipe
# (-displayfd), so any number of these can start at the same moment, which
# xvfb-run's own search for a free number does not survive.
set -uo pipefail
screen="$1"
shift
fifo="$(mktemp -u /tmp/qf_xvfb_XXXXXX)"
mkfifo "$fifo" || exit 1
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
server=$!
number=""
read -r -t 60 number <"$fifo"
rm -f "$fifo"
if [ -z "$number" ]; then
    echo "with-xvfb.sh: the virtual display did not start" >&2
    kill "$server" 2>/dev/null
    exit 1
fi
export DISPLAY=":$number"
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
