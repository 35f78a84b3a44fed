#!/bin/sh
# Runs one test program with settings, state, cache and runtime folders of its
# own. CTest starts the test cases in parallel, and cases that write the
# registry store or take named objects would otherwise meet each other in the
# folders they share.
base="${TMPDIR:-/tmp}"
dir=$(mktemp -d "$base/qf-test.XXXXXXXX") || exit 1
export XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
export XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$@"
status=$?
rm -rf "$dir"
exit $status
