#!/usr/bin/env bash
# Installs the dependencies, builds the tree, installs and starts the launcher service (as root, through sudo
# when needed) and starts the client; arguments go to zkclient.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
./tools/build.sh
# The service serves signed programs only, and the client talks to a signed service only.
./tools/dev-sign.sh
build_dir=${ZK_BUILD_DIR:-build}
client="$build_dir/bin/zkclient"
# The launcher service runs as root: make this build's program the installed service (stopping one that runs)
# and start it as a daemon, which returns once the service serves.
service="$(cd "$build_dir/bin" && pwd)/zkservice"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" "$service" -reinstall
"${as_root[@]}" "$service"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # No desktop session: give the client a virtual display of its own.
    exec xvfb-run -a "$client" "$@"
fi
exec "$client" "$@"
