#!/usr/bin/env bash
# Installs the dependencies, builds the tree and runs every test; extra arguments go to ctest
# (for example: ./tools/test.sh -L logging).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
./tools/build.sh
build_dir=${ZK_BUILD_DIR:-build}
cd "$build_dir"
ctest --output-on-failure -j "${ZK_JOBS:-$(nproc)}" "$@"
