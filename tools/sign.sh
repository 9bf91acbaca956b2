#!/usr/bin/env bash
# Signs program files: writes "<file>.sig", a detached CMS signature (DER) over the file's bytes, which the
# programs' signature checks verify against their trusted certificate authorities and signer names.
#
#   tools/sign.sh --cert CERT.pem --key KEY.pem [--chain CHAIN.pem] [--add] FILE...
#
# --cert/--key  the code-signing certificate and its private key (PEM); the certificate's subject names the
#               signer (its common name, else its organisational unit or organisation).
# --chain       intermediate certificates to carry in the signature (PEM).
# --add         add a signature to the file's existing "<file>.sig" instead of replacing it; a file passes a
#               check when any of its signatures does.
set -euo pipefail

usage() {
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2
    exit 2
}

cert="" key="" chain="" add=0
files=()
while [ $# -gt 0 ]; do
    case "$1" in
        --cert) [ $# -ge 2 ] || usage; cert=$2; shift 2 ;;
        --key) [ $# -ge 2 ] || usage; key=$2; shift 2 ;;
        --chain) [ $# -ge 2 ] || usage; chain=$2; shift 2 ;;
        --add) add=1; shift ;;
        -h|--help) usage ;;
        --) shift; files+=("$@"); break ;;
        -*) echo "sign.sh: unknown option $1" >&2; usage ;;
        *) files+=("$1"); shift ;;
    esac
done
[ -n "$cert" ] && [ -n "$key" ] && [ ${#files[@]} -gt 0 ] || usage
for f in "$cert" "$key" ${chain:+"$chain"}; do
    [ -r "$f" ] || { echo "sign.sh: cannot read $f" >&2; exit 1; }
done

extra=()
[ -n "$chain" ] && extra+=(-certfile "$chain")

for file in "${files[@]}"; do
    [ -f "$file" ] && [ -r "$file" ] || { echo "sign.sh: not a readable file: $file" >&2; exit 1; }
    sig="$file.sig"
    # Written beside the target and renamed, so that an interrupted run never leaves half a signature.
    tmp=$(mktemp "$sig.XXXXXX")
    trap 'rm -f "$tmp"' EXIT
    if [ "$add" -eq 1 ]; then
        [ -f "$sig" ] || { echo "sign.sh: --add needs an existing $sig" >&2; exit 1; }
        openssl cms -resign -binary -inform DER -in "$sig" -content "$file" -signer "$cert" -inkey "$key" \
            -md sha256 -outform DER -out "$tmp" "${extra[@]}"
    else
        openssl cms -sign -binary -in "$file" -signer "$cert" -inkey "$key" -md sha256 -nosmimecap \
            -outform DER -out "$tmp" "${extra[@]}"
    fi
    chmod 0644 "$tmp"
    mv -f "$tmp" "$sig"
    trap - EXIT
done
