#!/usr/bin/env bash
# Configures and builds the whole tree into ./build (or $ZK_BUILD_DIR); arguments go to cmake's configuration.
#
# A tree built here points its Dev environment at the development platform on this machine (tools/devplatform),
# which serves Dev on one loopback port (ZK_DEV_PLATFORM_PORT, 8443 by default) and the games' build files on
# another (ZK_DEV_CONTENT_PORT, 8444): tools/run.sh starts it for the client, and the end-to-end tests start it
# for theirs. Dev's event dispatcher is always reached on port 8443, so the platform takes that port by default
# and receives the telemetry too. Integration shares Dev's patch and product-data hosts, so its files are looked
# for there as well, and the client's update channel (Final) points there too. A deployment sets every host of
# its own (shared/switchFile/CMakeLists.txt); later arguments win.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ZK_BUILD_DIR:-build}
jobs=${ZK_JOBS:-$(nproc)}
dev_origin="http://127.0.0.1:${ZK_DEV_PLATFORM_PORT:-8443}"
content_origin="http://127.0.0.1:${ZK_DEV_CONTENT_PORT:-8444}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} \
    -DZK_API_ORIGIN_DEV="$dev_origin" -DZK_PATCH_ORIGIN_B="$content_origin" -DZK_STORAGE_ORIGIN_C="$dev_origin" \
    -DZK_EVENT_DISPATCHER_ORIGIN_DEV="$dev_origin" -DZK_DOWNLOAD_ORIGIN="$dev_origin" "$@" >/dev/null
cmake --build "$build_dir" -j "$jobs"
