#!/usr/bin/env bash
# Runs one journey of the real agent on a virtual desktop: Xvfb, a D-Bus session, openbox (and xcompmgr with
# --compositor). Usage: desktop.sh AGENT JOURNEY [--scale N] [--compositor]
# The journey is a bash file that uses the functions of journey-lib.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export QUORVEL_AGENT_BINARY=$1 JOURNEY=$2
shift 2
export QT_SCALE_FACTOR=1 E2E_COMPOSITOR=0
while [ $# -gt 0 ]; do
    case $1 in
        --scale) QT_SCALE_FACTOR=$2; shift 2 ;;
        --compositor) E2E_COMPOSITOR=1; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
export E2E_LIB=$here/journey-lib.sh E2E_DEVTOOLS=$here/devtools.mjs
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- bash -c 'source "$E2E_LIB"; e2e_main'
