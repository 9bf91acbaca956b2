#!/usr/bin/env bash
# Installs the dependencies, builds the tree and runs every test; extra arguments go to ctest
# (for example: ./tools/test.sh -L logging).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# The tests bring the web UI packages they need; the client they build ships none. Everything is built, the test
# and benchmark programs included (tools/run.sh builds without them).
./tools/build.sh -DZK_FRONTEND_PACKAGE= -DBUILD_TESTING=ON -DZK_BUILD_BENCHMARKS=ON
build_dir=${ZK_BUILD_DIR:-build}
cd "$build_dir"
# Most tests spend their time waiting for their servers, children and time-outs, not computing: at least four run at
# once, also on a machine of fewer processors.
jobs=$(nproc)
[ "$jobs" -ge 4 ] || jobs=4
ctest --output-on-failure -j "${ZK_JOBS:-$jobs}" "$@"
