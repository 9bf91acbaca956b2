#!/usr/bin/env bash
# Installs the dependencies, builds the tree and starts the client; arguments go to zkclient.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
./tools/build.sh
client="${ZK_BUILD_DIR:-build}/bin/zkclient"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # No desktop session: give the client a virtual display of its own.
    exec xvfb-run -a "$client" "$@"
fi
exec "$client" "$@"
