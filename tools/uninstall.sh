#!/usr/bin/env bash
# Removes what tools/run.sh installed on this machine (as root, through sudo when needed): the launcher service,
# which then no longer starts with the machine, its polkit actions, and the folder of the service and its helper
# (ZK_DEV_SERVICE_DIR, by default /usr/local/lib/zerkan-dev). The build and the users' own files stay.
set -euo pipefail
service_dir=${ZK_DEV_SERVICE_DIR:-/usr/local/lib/zerkan-dev}
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if [ -x "$service_dir/zkservice" ]; then
    # Stops the service, removes its unit and its polkit actions.
    "${as_root[@]}" "$service_dir/zkservice" -uninstall
fi
# Only the files that run.sh lays down, then the folder when nothing else is left in it.
for name in zkservice zkservice.sig zkHelper zkHelper.sig log.conf development-ca.pem; do
    "${as_root[@]}" rm -f -- "$service_dir/$name"
done
if [ -d "$service_dir" ]; then
    "${as_root[@]}" rmdir -- "$service_dir" 2>/dev/null || echo "uninstall.sh: $service_dir holds other files; it stays" >&2
fi
