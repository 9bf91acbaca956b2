#!/usr/bin/env bash
# Installs the dependencies, builds the tree and starts the client; arguments go to zkclient.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
./tools/build.sh
exec "${ZK_BUILD_DIR:-build}/bin/zkclient" "$@"
