#!/usr/bin/env bash
# The long soak of the real agent: 300 takes into mousepad (or --takes N), sampled every 25, with the sound
# server, the accessibility bus, Chromium and the server each taken away and brought back on the way.
# Usage: bench/e2e/soak.sh [--takes N] [BUILD_DIR]   (default build folder: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
takes=300
build=$root/build
while [ $# -gt 0 ]; do
    case $1 in
        --takes) takes=$2; shift 2 ;;
        *) build=$1; shift ;;
    esac
done
for program in quorvel-agent quorvel-accessibility quorvel-standin-server quorvel-web-host; do
    [ -x "$build/bin/$program" ] || { echo "build $program first (cmake --build --preset default)" >&2; exit 2; }
done
export E2E_SOAK_TAKES=$takes E2E_SOAK_EVERY=25
export E2E_STANDIN_SERVER=$build/bin/quorvel-standin-server E2E_WEB_HOST=$build/bin/quorvel-web-host
export E2E_STANDIN_EXTENSION=$root/standins/extension
exec "$root/tests/e2e/desktop.sh" "$build/bin/quorvel-agent" "$root/tests/e2e/soak.sh"
