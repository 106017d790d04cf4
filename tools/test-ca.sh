#!/usr/bin/env bash
# Usage: tools/test-ca.sh <folder>
# Makes a test certificate authority and a server certificate for DNS "localhost" in the
# folder (ca.crt, server.crt, server.key) and, when run as root, adds the CA to the system
# store, which both curl and Wine's WinHTTP trust. The name must be DNS localhost: Wine
# rejects a certificate for an IP address (CERT_E_CN_NO_MATCH).
# The CA is trusted by the whole machine, so it may only vouch for loopback names (a critical
# name constraint), and its key is deleted as soon as the server certificate is signed: nobody
# can make another certificate under it.
set -euo pipefail
dir=${1:?folder}
mkdir -p "$dir"
cd "$dir"

constrained() {
  openssl x509 -in ca.crt -noout -ext nameConstraints 2>/dev/null | grep -q 'DNS:localhost'
}

# A folder from before the CA was constrained still holds ca.key: make it all again.
if [ -e ca.key ] || [ ! -s ca.crt ] || [ ! -s server.crt ] || [ ! -s server.key ] || ! constrained ||
   ! openssl verify -CAfile ca.crt server.crt >/dev/null 2>&1; then
  umask 077
  trap 'rm -f ca.key server.csr server.ext' EXIT
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -subj "/CN=talvo test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255" \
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
  rm -f ca.key server.csr server.ext
  chmod 644 ca.crt server.crt
  openssl verify -CAfile ca.crt server.crt >/dev/null
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "test-ca: not root, so the test CA is not installed; the HTTPS tests will skip" >&2
  exit 0
fi
# One fixed name in the store: a new CA replaces the last one, they never pile up.
installed=/usr/local/share/ca-certificates/talvo-test-ca.crt
if ! cmp -s ca.crt "$installed"; then
  install -D -m 644 ca.crt "$installed"
  update-ca-certificates >/dev/null 2>&1
fi
