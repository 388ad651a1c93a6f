#!/usr/bin/env bash
# Runs one journey of the real agent on a virtual desktop: Xvfb, a D-Bus session, openbox (and xcompmgr with
# --compositor). Usage: desktop.sh AGENT JOURNEY [--scale N] [--compositor] [--screen WIDTHxHEIGHT]
# The journey is a bash file that uses the functions of journey-lib.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export QUORVEL_AGENT_BINARY=$1 JOURNEY=$2
shift 2
export QT_SCALE_FACTOR=1 E2E_COMPOSITOR=0
screen=1280x800
while [ $# -gt 0 ]; do
    case $1 in
        --scale) QT_SCALE_FACTOR=$2; shift 2 ;;
        --compositor) E2E_COMPOSITOR=1; shift ;;
        --screen) screen=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
export E2E_LIB=$here/journey-lib.sh E2E_DEVTOOLS=$here/devtools.mjs

# Xvfb takes a free display number itself and says which once it accepts clients: journeys started side by side
# can neither pick the same display nor start before their server is up.
screen_dir=$(mktemp -d)
Xvfb -displayfd 3 -noreset -screen 0 "${screen}x24" -nolisten tcp 3>"$screen_dir/display" 2>"$screen_dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$screen_dir"' EXIT
for _ in $(seq 300); do
    [ -s "$screen_dir/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
if [ ! -s "$screen_dir/display" ]; then
    echo "FAIL: Xvfb did not start" >&2
    cat "$screen_dir/xvfb.log" >&2
    exit 1
fi
export DISPLAY=:$(head -n1 "$screen_dir/display")
export E2E_XVFB_PID=$xvfb  # For the journey in which the display goes away.
status=0
dbus-run-session -- bash -c 'source "$E2E_LIB"; e2e_main' || status=$?
exit $status
