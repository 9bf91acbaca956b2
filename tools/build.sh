#!/usr/bin/env bash
# Configures and builds the whole tree into ./build (or $ZK_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ZK_BUILD_DIR:-build}
jobs=${ZK_JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$build_dir" -j "$jobs"
