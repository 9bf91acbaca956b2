#!/usr/bin/env bash
# Signs the programs of a development build so that they trust each other on this machine as the publisher's
# released programs do: the launcher service serves only programs signed by the publisher, and the client talks
# only to a signed service.
#
#   tools/dev-sign.sh
#
# The first run makes a development authority and a code-signing certificate in the publisher's name
# ("$ZK_BUILD_DIR/dev-signing", readable by its owner only) and adds the authority to the machine-wide file of
# trusted authorities (through sudo when not root). Every run signs the built programs anew.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ZK_BUILD_DIR:-build}
keys="$build_dir/dev-signing"
publisher=$(sed -n 's/^ZK_TRUSTED_SIGNER_NAMES:STRING=\([^;]*\).*/\1/p' "$build_dir/CMakeCache.txt")
trusted_ca=$(sed -n 's/^ZK_TRUSTED_CA_FILE:STRING=//p' "$build_dir/CMakeCache.txt")
[ -n "$publisher" ] && [ -n "$trusted_ca" ] || { echo "dev-sign.sh: configure $build_dir first" >&2; exit 1; }
case "$trusted_ca" in
    /*) ;;
    *) trusted_ca="/etc/xdg/$trusted_ca" ;;
esac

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

# The authority joins whatever the machine trusts already, once.
if ! { [ -f "$trusted_ca" ] && grep -qF "$(sed -n 2p "$keys/ca.pem")" "$trusted_ca"; }; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" mkdir -p "$(dirname "$trusted_ca")"
    "${as_root[@]}" sh -c 'cat "$1" >>"$2" && chmod 0644 "$2"' sh "$keys/ca.pem" "$trusted_ca"
    echo "dev-sign.sh: $trusted_ca now trusts the development authority of $keys"
fi

programs=()
for name in zkclient zkservice zkHelper LumetWebHelper; do
    [ -f "$build_dir/bin/$name" ] && programs+=("$build_dir/bin/$name")
done
./tools/sign.sh --cert "$keys/publisher.pem" --key "$keys/publisher.key" "${programs[@]}"
