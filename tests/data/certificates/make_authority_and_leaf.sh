#!/bin/sh
# Makes, in DIRECTORY, a throw-away self-signed certificate that may sign others (CA:TRUE, as
# "openssl req -x509" makes one by default) and three certificates around it, all for the
# subject alternative names SANS (such as "DNS:localhost,IP:127.0.0.1") and valid for two days:
#   authority.pem, authority.key  the self-signed certificate that may sign others
#   leaf.pem, leaf.key            a server certificate with a key of its own, signed by it
#   reissued.pem                  another certificate for the authority's own key, signed by it
#                                 (its key is authority.key)
# Tests run it into fresh temporary directories, so no key outlives the test run.
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 DIRECTORY SANS" >&2
  exit 2
fi
cd "$1"
sans=$2
work=$(mktemp -d ./authority.XXXXXX)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc \
  -keyout authority.key -out authority.pem -days 2 -subj "/O=KRT test/CN=authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "subjectAltName=$sans" 2>/dev/null
cat > "$work/extensions" <<EXTENSIONS
subjectAltName=$sans
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
EXTENSIONS
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc \
  -keyout leaf.key -out "$work/leaf.csr" -subj "/O=KRT test/CN=leaf" 2>/dev/null
openssl x509 -req -in "$work/leaf.csr" -CA authority.pem -CAkey authority.key \
  -set_serial "0x$(openssl rand -hex 8)" -out leaf.pem -days 2 -extfile "$work/extensions" \
  2>/dev/null
openssl req -new -key authority.key -out "$work/reissued.csr" -subj "/O=KRT test/CN=reissued" \
  2>/dev/null
openssl x509 -req -in "$work/reissued.csr" -CA authority.pem -CAkey authority.key \
  -set_serial "0x$(openssl rand -hex 8)" -out reissued.pem -days 2 \
  -extfile "$work/extensions" 2>/dev/null
