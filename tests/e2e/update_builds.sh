#!/usr/bin/env bash
# Makes what the bundle update journey needs, then runs it on a virtual desktop: a key of its own, two builds of
# the agent's programs (an older and a newer version) that carry that key and the update address of the stand-in
# server on this machine, the older one's bundle, and the newer one's update archive and signed manifest.
#   update_builds.sh SOURCE WORK PORT DESKTOP JOURNEY
# WORK keeps the key and both builds from run to run. The builds name the sources by the same relative paths and
# compile without debug information, so the second shares the compiler cache of the first; after the first run
# only the files that read the build settings are compiled again.
set -euo pipefail
source_dir=$1 work=$2 port=$3 desktop=$4 journey=$5
older=0.9.0 newer=0.9.1

if ! command -v minisign >/dev/null; then
    echo "SKIPPED: minisign is not installed (scripts/packages.txt lists it): no update package can be signed"
    exit 77
fi

mkdir -p "$work/key"
[ -f "$work/key/update.key" ] || minisign -G -W -f -p "$work/key/update.pub" -s "$work/key/update.key" >/dev/null
public_key=$(sed -n 2p "$work/key/update.pub")

export CCACHE_BASEDIR=$source_dir
build() {
    local dir=$work/$1 version=$2
    cmake -S "$source_dir" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DQUORVEL_VERSION="$version" \
        -DQUORVEL_UPDATE_PUBLIC_KEY="$public_key" \
        -DQUORVEL_UPDATE_ENDPOINT="http://127.0.0.1:$port/agent/latest.json" >"$dir.configure.log" 2>&1 ||
        { tail -n 20 "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j2 --target quorvel-agent quorvel-web-host >"$dir.build.log" 2>&1 ||
        { tail -n 40 "$dir.build.log"; exit 1; }
}
build older "$older"
build newer "$newer"

rm -rf "$work/installer" "$work/site"
"$source_dir/scripts/package" --build "$work/older" --out "$work/installer" >/dev/null
"$source_dir/scripts/package" --build "$work/newer" --out "$work/site" --sign "$work/key/update.key" \
    --url-base "http://127.0.0.1:$port/agent" >/dev/null
rm -rf "$work/site/Quorvel Agent.app"  # The site serves the archive; the unpacked bundle is only a by-product.

export E2E_UPDATE_PORT=$port E2E_UPDATE_SITE=$work/site E2E_OLDER_BUNDLE="$work/installer/Quorvel Agent.app"
export E2E_OLDER_VERSION=$older E2E_NEWER_VERSION=$newer
exec "$desktop" "$work/older/bin/quorvel-agent" "$journey"
