#!/usr/bin/env bash
# under_window_manager.sh COMMAND...: runs COMMAND on an X display of its own (Xvfb) with a
# window manager that draws frames (openbox), so window tests meet title bars, frames and
# asynchronous activation as on a desktop. Exits 77 (skipped) when Xvfb or openbox is missing.
set -euo pipefail

for tool in Xvfb openbox; do
    if ! command -v "$tool" >/dev/null; then
        echo "under_window_manager: $tool is missing, skipped" >&2
        exit 77
    fi
done

work="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
stop() {
    [[ -n "$wm_pid" ]] && { kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; }
    [[ -n "$xvfb_pid" ]] && { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap stop EXIT

# Xvfb picks a free display number itself and writes it to the pipe when it is ready.
# Each pipe is held open here for reading and writing, so that a server that dies before it
# writes ends the wait at its time limit instead of blocking it.
mkfifo "$work/display" "$work/wm-ready"
exec 4<>"$work/display" 5<>"$work/wm-ready"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -dpi 96 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
if ! read -r -t 30 -u 4 display; then
    echo "under_window_manager: Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=":$display"

# openbox runs its start-up command once it manages the screen.
openbox --sm-disable --startup "sh -c 'echo up >$work/wm-ready'" >/dev/null 2>&1 &
wm_pid=$!
if ! read -r -t 30 -u 5 _; then
    echo "under_window_manager: openbox did not start" >&2
    exit 1
fi

QT_QPA_PLATFORM=xcb "$@"
