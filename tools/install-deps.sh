#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Safe to run again.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git mold
    qtbase5-dev qtbase5-dev-tools qtbase5-private-dev libqt5sql5-sqlite
    libqt5webchannel5-dev qtwebengine5-dev qtwebengine5-private-dev qttools5-dev qttools5-dev-tools
    qttranslations5-l10n
    libqt5svg5
    liblog4cxx-dev libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev libzip-dev libacl1-dev acl
    xdelta3 g++-multilib qemu-user nginx curl strace
    xvfb xauth xdotool xdg-utils dbus-x11 fonts-dejavu-core ca-certificates util-linux
    dbus-daemon polkitd pkexec
    # The exFAT volume of a test of its own, through FUSE where the kernel has no exFAT of its own.
    exfatprogs exfat-fuse
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Tests that check file modes or other users' rights drop to these accounts, since root ignores modes; the
# second one is another user than the first, for what one user may not do to another's records, and the third one
# for what two users may not do to a third.
missing_accounts=()
for account in zktest zktest2 zktest3; do
    if ! id "$account" >/dev/null 2>&1; then
        if [ "$(id -u)" -eq 0 ]; then
            useradd --system --no-create-home --shell /usr/sbin/nologin "$account" || true
        fi
        id "$account" >/dev/null 2>&1 || missing_accounts+=("$account")
    fi
done
if [ ${#missing_accounts[@]} -gt 0 ]; then
    echo "install-deps.sh: could not create the test accounts ${missing_accounts[*]} (only root can):" \
        "the tests that run programs as them show as skipped" >&2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: not running as root: the tests that need root (the launcher service, polkit, other" \
        "users' rights) show as skipped" >&2
fi
