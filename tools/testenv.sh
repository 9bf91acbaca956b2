#!/usr/bin/env bash
# Runs one QtTest program with every state folder redirected into a fresh temporary folder, so that no test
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
# The QtTest program keeps a copy of its log in the test's folder. A run in which nothing passed but the test
# case's own set-up and clean-up, and something was skipped (it needs root, the test accounts, a tool or a
# display that this machine lacks), ends with the exit code 77, which CTest shows as skipped (SKIP_RETURN_CODE),
# never as passed.
log="$root/qtest-log.txt"
status=0
"$@" -o "$log,txt" -o -,txt || status=$?
if [ "$status" -eq 0 ] && grep -q '^SKIP   : ' "$log" \
    && ! grep '^PASS   : ' "$log" | grep -qvE '::(initTestCase|cleanupTestCase)\(\)$'; then
    echo "testenv.sh: every test of the program was skipped" >&2
    exit 77
fi
exit "$status"
