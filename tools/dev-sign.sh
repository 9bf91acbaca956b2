#!/usr/bin/env bash
# Signs the programs of a development build so that they trust each other on this machine as the publisher's
# released programs do: the launcher service serves only programs signed by the publisher, and the client talks
# only to a signed service.
#
#   tools/dev-sign.sh
#
# The first run makes a development authority and a code-signing certificate in the publisher's name
# ("$ZK_BUILD_DIR/dev-signing", readable by its owner only). Every run signs the built programs anew. The
# authority never joins the machine's trusted authorities: its key lies in the build, and whoever can read it
# could sign programs that the machine's launcher service trusts. tools/run.sh gives it to the programs it
# starts, for as long as they run (ZK_TRUSTED_CA_FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ZK_BUILD_DIR:-build}
keys="$build_dir/dev-signing"
publisher=$(sed -n 's/^ZK_TRUSTED_SIGNER_NAMES:STRING=\([^;]*\).*/\1/p' "$build_dir/CMakeCache.txt")
[ -n "$publisher" ] || { echo "dev-sign.sh: configure $build_dir first" >&2; exit 1; }

if [ ! -f "$keys/publisher.pem" ]; then
    (umask 077 && mkdir -p "$keys")
    openssl req -x509 -newkey rsa:3072 -nodes -sha256 -days 3650 -subj "/CN=Zerkan Development Authority" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$keys/ca.key" -out "$keys/ca.pem" 2>/dev/null
    openssl req -newkey rsa:3072 -nodes -sha256 -subj "/CN=$publisher" \
        -keyout "$keys/publisher.key" -out "$keys/publisher.csr" 2>/dev/null
    printf 'basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\nextendedKeyUsage = codeSigning\n' \
        >"$keys/publisher.ext"
    openssl x509 -req -sha256 -days 3650 -in "$keys/publisher.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" \
        -CAcreateserial -extfile "$keys/publisher.ext" -out "$keys/publisher.pem" 2>/dev/null
    chmod 0600 "$keys"/*.key
fi
# The publisher's programs whose job is to start others carry a certificate that says so in its organisational
# unit: the service never runs such a program as root for a user.
if [ ! -f "$keys/starter.pem" ]; then
    openssl req -newkey rsa:3072 -nodes -sha256 -subj "/OU=Program Starter/CN=$publisher" \
        -keyout "$keys/starter.key" -out "$keys/starter.csr" 2>/dev/null
    openssl x509 -req -sha256 -days 3650 -in "$keys/starter.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" \
        -CAcreateserial -extfile "$keys/publisher.ext" -out "$keys/starter.pem" 2>/dev/null
    chmod 0600 "$keys"/*.key
fi

programs=()
for name in zkclient LumetWebHelper; do
    [ -f "$build_dir/bin/$name" ] && programs+=("$build_dir/bin/$name")
done
starters=()
for name in zkservice zkHelper; do
    [ -f "$build_dir/bin/$name" ] && starters+=("$build_dir/bin/$name")
done
[ ${#starters[@]} -eq 0 ] || ./tools/sign.sh --cert "$keys/starter.pem" --key "$keys/starter.key" "${starters[@]}"
# The prerequisite installer that the development platform serves, signed, when asked to (ZK_DEV_ADMIN_PREREQUISITE).
prerequisite="$build_dir/tools/devplatform/zk_dev_prerequisite"
[ -f "$prerequisite" ] && programs+=("$prerequisite")
# The setup program the development platform offers, which the service starts for a user only when signed.
setup="$build_dir/tools/devplatform/zk_dev_setup"
[ -f "$setup" ] && programs+=("$setup")
./tools/sign.sh --cert "$keys/publisher.pem" --key "$keys/publisher.key" "${programs[@]}"
