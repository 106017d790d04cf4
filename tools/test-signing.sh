#!/usr/bin/env bash
# Usage: tools/test-signing.sh <folder>
#        tools/test-signing.sh sign <folder> <signer|other|stray> <in.exe> <out.exe>
# Makes the code-signing certificates of the tests in the folder and, when run as root, adds
# their root to the system store (which Wine's trust checks read):
#   root.crt             test signing root, trusted; limited to code signing
#   signer.crt/.key      code-signing certificate under it: the test builds pin it
#   signer.sha1          its SHA-1 thumbprint, 40 upper-case hexadecimal digits
#   other.crt/.key       another code-signing certificate under the same root
#   stray-root.crt       a root that is never trusted
#   stray.crt/.key       a code-signing certificate under that root
# The roots' keys are deleted once the certificates are issued: nothing more can be issued
# under them. "sign" signs a copy of an executable with one of the certificates.
set -euo pipefail

if [ "${1:-}" = "sign" ]; then
  dir=${2:?folder} who=${3:?signer, other or stray} in=${4:?input} out=${5:?output}
  rm -f "$out"
  osslsigncode sign -certs "$dir/$who.crt" -key "$dir/$who.key" -h sha256 -n "Talvo terminal" \
    -in "$in" -out "$out" >/dev/null
  exit 0
fi

dir=${1:?folder}
mkdir -p "$dir"
cd "$dir"

# A root limited to code signing (its certificates cannot vouch for a web server).
make_root() {  # <name> <subject>
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "extendedKeyUsage=codeSigning" \
    -keyout "$1.key" -out "$1.crt" 2>/dev/null
}

make_signer() {  # <name> <subject> <root>
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$2" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  cat >"$1.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
authorityKeyIdentifier=keyid
subjectKeyIdentifier=hash
EXT
  openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 825 -sha256 -extfile "$1.ext" -out "$1.crt" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

valid() {
  for f in root.crt signer.crt signer.key signer.sha1 other.crt other.key stray-root.crt stray.crt stray.key; do
    [ -s "$f" ] || return 1
  done
  openssl verify -CAfile root.crt signer.crt other.crt >/dev/null 2>&1 &&
    openssl verify -CAfile stray-root.crt stray.crt >/dev/null 2>&1 &&
    openssl x509 -checkend 86400 -noout -in signer.crt >/dev/null
}

if ! valid; then
  umask 077
  rm -f ./*.crt ./*.key ./*.sha1 installed
  make_root root "talvo test signing root"
  make_signer signer "Ostrelle (talvo test signer)" root
  make_signer other "talvo test other signer" root
  rm -f root.key
  make_root stray-root "talvo untrusted test root"
  make_signer stray "talvo test signer under an untrusted root" stray-root
  rm -f stray-root.key
  openssl x509 -in signer.crt -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr a-f A-F >signer.sha1
  chmod 644 ./*.crt signer.sha1
fi

if [ "$(id -u)" -ne 0 ]; then
  rm -f installed
  echo "test-signing: not root, so the test signing root is not installed; signed files will be refused" >&2
  exit 0
fi
# Named after the root itself: another checkout's root installed beside it stays trusted.
installed=/usr/local/share/ca-certificates/talvo-test-signing-$(openssl x509 -in root.crt -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | cut -c1-16).crt
if ! cmp -s root.crt "$installed"; then
  mkdir -p "$(dirname "$installed")"
  install -m 644 root.crt "$installed"
  update-ca-certificates >/dev/null 2>&1
fi
# Where the root went, for the tests to check that it is still there.
echo "$installed" >installed
