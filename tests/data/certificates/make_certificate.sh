#!/bin/sh
# Makes a throw-away self-signed server certificate in DIRECTORY: NAME.pem and NAME.key, for
# the subject alternative names SANS (such as "DNS:localhost,IP:127.0.0.1"), valid from START
# until END (as openssl writes times: YYYYMMDDHHMMSSZ), or for two days from now when they are
# left out. Tests run it into fresh temporary directories, so no key outlives the test run.
set -eu
if [ $# -ne 3 ] && [ $# -ne 5 ]; then
  echo "usage: $0 DIRECTORY NAME SANS [START END]" >&2
  exit 2
fi
cd "$1"
name=$2
sans=$3
work=$(mktemp -d "./$name.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat > "$work/extensions" <<EXTENSIONS
subjectAltName=$sans
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
EXTENSIONS
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc \
  -keyout "$name.key" -out "$work/request.csr" -subj "/O=KRT test/CN=$name" 2>/dev/null
if [ $# -eq 3 ]; then
  openssl x509 -req -in "$work/request.csr" -key "$name.key" -out "$name.pem" -days 2 \
    -extfile "$work/extensions" 2>/dev/null
else
  # Only the "ca" command takes a start and an end in the past or the future.
  : > "$work/index.txt"
  openssl rand -hex 8 > "$work/serial"
  cat > "$work/ca.cnf" <<CONFIG
[ca]
default_ca = test
[test]
database = $work/index.txt
serial = $work/serial
new_certs_dir = $work
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
organizationName = optional
CONFIG
  openssl ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$name.key" \
    -in "$work/request.csr" -out "$name.pem" -startdate "$4" -enddate "$5" \
    -extfile "$work/extensions" -notext 2>/dev/null
fi
