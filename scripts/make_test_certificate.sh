#!/usr/bin/env bash
# Makes a throwaway code-signing certificate for CI in folder $1 (made anew each run,
# never kept): a test CA (ca.pem) and a code-signing certificate issued by it (cert.pem,
# key.pem). Prints the environment lines for scripts/sign.sh; verify with -CAfile ca.pem.
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey rsa:3072 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Korvex CI throwaway CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:3072 -nodes -keyout key.pem -out cert.csr -subj "/CN=Korvex CI throwaway code signing" 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" >ext.cnf
openssl x509 -req -in cert.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out cert.pem 2>/dev/null
rm -f ca.key cert.csr ext.cnf ca.srl
chmod 600 key.pem
echo "KORVEX_SIGN_CERT=$PWD/cert.pem"
echo "KORVEX_SIGN_KEY=$PWD/key.pem"
