#!/usr/bin/env bash
# Usage: tools/test-ca.sh <folder>
# Makes a test certificate authority and a server certificate for DNS "localhost" in the
# folder (ca.crt, ca.key, server.crt, server.key) and, when run as root, adds the CA to the
# system store, which both curl and Wine's WinHTTP trust. The name must be DNS localhost:
# Wine rejects a certificate for an IP address (CERT_E_CN_NO_MATCH).
set -euo pipefail
dir=${1:?folder}
mkdir -p "$dir"
cd "$dir"

if [ ! -s ca.crt ] || [ ! -s ca.key ] || [ ! -s server.crt ] || [ ! -s server.key ] ||
   ! openssl verify -CAfile ca.crt server.crt >/dev/null 2>&1; then
  umask 077
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -subj "/CN=talvo test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout ca.key -out ca.crt 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
    -keyout server.key -out server.csr 2>/dev/null
  cat >server.ext <<'EOF'
subjectAltName=DNS:localhost
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
authorityKeyIdentifier=keyid
subjectKeyIdentifier=hash
EOF
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
    -days 825 -sha256 -extfile server.ext -out server.crt 2>/dev/null
  rm -f server.csr server.ext
  chmod 644 ca.crt server.crt
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "test-ca: not root, so the test CA is not installed; the HTTPS tests will skip" >&2
  exit 0
fi
installed=/usr/local/share/ca-certificates/talvo-test-ca.crt
if ! cmp -s ca.crt "$installed"; then
  mkdir -p "$(dirname "$installed")"
  cp ca.crt "$installed"
  update-ca-certificates >/dev/null 2>&1
fi
