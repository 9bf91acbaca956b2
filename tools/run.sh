#!/usr/bin/env bash
# Installs the dependencies, builds the tree, installs and starts the launcher service (as root, through sudo
# when needed), starts the development platform with its sample games and starts the client on it, showing the
# development page (tools/devui); arguments go to zkclient.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# The build points its Dev environment at the development platform (tools/build.sh says how), which this script
# starts; the client shows the development page, which the build packs.
dev_port=${ZK_DEV_PLATFORM_PORT:-8443}
content_port=${ZK_DEV_CONTENT_PORT:-8444}
build_dir=${ZK_BUILD_DIR:-build}
frontend_package="$(realpath -m "$build_dir")/tools/devui/frontend.pak"
service_dir=${ZK_DEV_SERVICE_DIR:-/usr/local/lib/zerkan-dev}
# Only the programs this script runs: no test or benchmark programs (tools/test.sh builds those).
./tools/build.sh -DZK_FRONTEND_PACKAGE="$frontend_package" -DBUILD_TESTING=OFF -DZK_BUILD_BENCHMARKS=OFF \
    -DZK_SERVICE_INSTALL_DIR="$service_dir"
# The service serves signed programs only, and the client talks to a signed service only.
./tools/dev-sign.sh
client="$build_dir/bin/zkclient"
# The launcher service runs as root, and so runs only a program that root alone can change: this build's
# service, its helper, their signatures and the logging configuration are installed into a folder of root's
# (ZK_DEV_SERVICE_DIR, by default /usr/local/lib/zerkan-dev, the machine's place for programs built here; the
# build's "service" component) and the service is installed from there (stopping one that runs), which also lays
# down its polkit actions; tools/uninstall.sh removes all of it again. The elevation helper lies beside the
# service, which starts it when it cannot start a program as root itself; the service's installation names it in
# the helper's polkit action, for pkexec. The service trusts the development authority only as run.sh starts it,
# from a copy of root's beside it (ZK_TRUSTED_CA_FILE); the copy goes and the service stops when the run ends,
# so that nothing the run leaves behind trusts a key that lies in the build. The service starts as a daemon and
# returns once it serves.
development_ca="$(cd "$build_dir/dev-signing" && pwd)/ca.pem"
service="$service_dir/zkservice"
service_ca="$service_dir/development-ca.pem"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
# Files are installed root's, with modes that only root may change (root's umask for the folder).
(umask 022 && "${as_root[@]}" cmake --install "$build_dir" --component service >/dev/null)
"${as_root[@]}" install -o root -g root -m 0644 "$development_ca" "$service_ca"
"${as_root[@]}" "$service" -reinstall
service_started=
stop_service() {
    if [ -n "$service_started" ]; then
        "${as_root[@]}" "$service" -terminate >/dev/null 2>&1 || true
        service_started=
    fi
    "${as_root[@]}" rm -f "$service_ca"
}
trap stop_service EXIT
service_started=1
"${as_root[@]}" env ZK_TRUSTED_CA_FILE="$service_ca" "$service"
# The client and the programs it starts trust the development authority too, for this run.
export ZK_TRUSTED_CA_FILE="$development_ca"

# The development platform lives as long as the client. Without it the client starts on its default environment.
platform_dir="$(cd "$build_dir" && pwd)/devplatform"
mkdir -p "$platform_dir"
platform_pid=
stop_platform() {
    if [ -n "$platform_pid" ]; then
        kill "$platform_pid" 2>/dev/null || true
        wait "$platform_pid" 2>/dev/null || true
        platform_pid=
    fi
}
trap 'stop_platform; stop_service' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The client's update channel lies there too; it offers a client version (and the platform's stand-in for the
# setup program, which only records what it was given) when ZK_DEV_OFFER_CLIENT_VERSION names one.
platform_args=(--content "$platform_dir/content" --content-port "$content_port")
[ -z "${ZK_DEV_OFFER_CLIENT_VERSION:-}" ] || platform_args+=(--offer-client-version "$ZK_DEV_OFFER_CLIENT_VERSION")
"$build_dir/tools/devplatform/zk_devplatform" "${platform_args[@]}" "$dev_port" >"$platform_dir/output.log" 2>&1 &
platform_pid=$!
# Its first start writes the builds' files and deltas, which takes a moment.
for _ in $(seq 600); do
    grep -q '^ready ' "$platform_dir/output.log" && break
    kill -0 "$platform_pid" 2>/dev/null || break
    sleep 0.1
done

client_args=()
# The text whose SHA-1 is the Dev digest this tree builds with unless the build is given another.
dev_switch_text="Zerkanhq environment Dev"
dev_digest=$(sed -n 's/^ZK_SWITCH_DIGEST_DEV:STRING=//p' "$build_dir/CMakeCache.txt")
if ! grep -q '^ready ' "$platform_dir/output.log"; then
    echo "run.sh: the development platform did not start on port $dev_port; the client starts on its default" \
        "environment:" >&2
    cat "$platform_dir/output.log" >&2
    stop_platform
elif [ "$(printf '%s' "$dev_switch_text" | sha1sum | cut -d' ' -f1)" != "$dev_digest" ]; then
    echo "run.sh: this build selects Dev with a switch file of its own (ZK_SWITCH_DIGEST_DEV); the client starts" \
        "on its default environment" >&2
    stop_platform
else
    printf '%s\n' "$dev_switch_text" >"$platform_dir/environment.txt"
    client_args=(--environment "$platform_dir/environment.txt")
    # An environment the caller names wins.
    for argument in "$@"; do
        case "$argument" in
            --environment | --environment=* | -environment | -environment=* | /environment | /environment=*)
                client_args=() ;;
        esac
    done
fi

# Chromium's sandbox cannot run as root; an ordinary user keeps it.
if [ "$(id -u)" -eq 0 ]; then
    echo "run.sh: the client runs as root, so its browser engine runs without its sandbox" >&2
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi

status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # No desktop session: give the client a virtual display of its own.
    xvfb-run -a "$client" "${client_args[@]}" "$@" || status=$?
else
    "$client" "${client_args[@]}" "$@" || status=$?
fi
exit "$status"
