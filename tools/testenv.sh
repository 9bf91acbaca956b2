#!/usr/bin/env bash
# Runs one test program with every state folder redirected into a fresh temporary folder, so that no test
# touches the real /etc, /var, /run or the user's home, and tests never see each other's state.
set -euo pipefail
root=$(mktemp -d "${TMPDIR:-/tmp}/zktest.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/home "$root"/config "$root"/data "$root"/cache "$root"/runtime "$root"/system "$root"/tmp
chmod 0700 "$root"/runtime
chmod 0755 "$root" "$root"/system
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config"
export XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime"
export ZK_SYSTEM_ROOT="$root/system"
export TMPDIR="$root/tmp"
export ZK_TEST_ROOT="$root"
cd "$root"
"$@"
