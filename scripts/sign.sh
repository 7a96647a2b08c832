#!/usr/bin/env bash
# Signs Windows programs and installers (.exe, .msi) in place with osslsigncode
# (Authenticode, SHA-256). The certificate and key are release settings, given in the
# environment and never kept in the repository:
#   KORVEX_SIGN_PKCS12          a PKCS#12 file (.pfx, .p12) with certificate chain and key, or
#   KORVEX_SIGN_CERT            the certificate chain (PEM or DER) together with
#   KORVEX_SIGN_KEY             its private key file, or
#   KORVEX_SIGN_PKCS11_MODULE   a PKCS#11 module (a token or HSM) with
#   KORVEX_SIGN_PKCS11_KEY      the key's PKCS#11 id or URI, and KORVEX_SIGN_CERT
#                               (or KORVEX_SIGN_PKCS11_CERT, the certificate on the token)
#   KORVEX_SIGN_PASSWORD_FILE   optional: a file holding the password of the key or token
#                               (read by osslsigncode; it never appears on a command line)
#   KORVEX_SIGN_TIMESTAMP_URL   optional: an RFC 3161 timestamp server; without one the
#                               signature is not timestamped and ends with the certificate
# Usage: scripts/sign.sh FILE...     scripts/sign.sh --configured (exit 0 when set up)
set -euo pipefail

configured() {
    [ -n "${KORVEX_SIGN_PKCS12:-}" ] || [ -n "${KORVEX_SIGN_PKCS11_MODULE:-}" ] ||
        { [ -n "${KORVEX_SIGN_CERT:-}" ] && [ -n "${KORVEX_SIGN_KEY:-}" ]; }
}

if [ "${1:-}" = "--configured" ]; then
    configured
    exit
fi
if ! configured; then
    echo "sign.sh: no signing certificate configured (KORVEX_SIGN_PKCS12, KORVEX_SIGN_CERT and KORVEX_SIGN_KEY, or KORVEX_SIGN_PKCS11_MODULE)" >&2
    exit 2
fi

args=(-h sha256 -n "Korvex Firmware Update")
if [ -n "${KORVEX_SIGN_PKCS12:-}" ]; then
    args+=(-pkcs12 "$KORVEX_SIGN_PKCS12")
elif [ -n "${KORVEX_SIGN_PKCS11_MODULE:-}" ]; then
    args+=(-pkcs11module "$KORVEX_SIGN_PKCS11_MODULE" -key "${KORVEX_SIGN_PKCS11_KEY:?KORVEX_SIGN_PKCS11_KEY is not set}")
    if [ -n "${KORVEX_SIGN_PKCS11_CERT:-}" ]; then
        args+=(-pkcs11cert "$KORVEX_SIGN_PKCS11_CERT")
    else
        args+=(-certs "${KORVEX_SIGN_CERT:?KORVEX_SIGN_CERT or KORVEX_SIGN_PKCS11_CERT is not set}")
    fi
else
    args+=(-certs "$KORVEX_SIGN_CERT" -key "$KORVEX_SIGN_KEY")
fi
[ -n "${KORVEX_SIGN_PASSWORD_FILE:-}" ] && args+=(-readpass "$KORVEX_SIGN_PASSWORD_FILE")
[ -n "${KORVEX_SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$KORVEX_SIGN_TIMESTAMP_URL")

for f in "$@"; do
    tmp="$f.signing"
    rm -f "$tmp"
    if ! osslsigncode sign "${args[@]}" -in "$f" -out "$tmp" >"$tmp.log" 2>&1; then
        cat "$tmp.log" >&2
        rm -f "$tmp" "$tmp.log"
        echo "sign.sh: signing $f failed" >&2
        exit 1
    fi
    rm -f "$tmp.log"
    mv "$tmp" "$f"
    echo "signed $f${KORVEX_SIGN_TIMESTAMP_URL:+ (timestamped)}"
done
