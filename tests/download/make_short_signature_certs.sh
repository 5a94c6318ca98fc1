#!/bin/sh
# Writes tls_short_signature_certs.h (stdout) for tls_chain_test.cpp: ECDSA certificates whose
# signature values r or s have a leading zero byte, made with the openssl command line by
# signing again until the value comes out short (about one signature in 128). Valid for 100
# years from 2020, so the committed header does not age; the keys are thrown away.
#   ca256          P-256 test CA whose own signature has a short value
#   ca384          P-384 test CA (SHA-384), its own signature of full width
#   shortR, shortS leaf certificates from ca256 with a short r, a short s
#   full           a leaf certificate from ca256 with both values of full width
#   short384       a leaf certificate from ca384 with a short value
set -e
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# The widths of r and s in bytes, leading zeros left out ("32 31").
widths() {
  at=$(openssl asn1parse -in "$1" | grep "BIT STRING" | tail -1 | cut -d: -f1 | tr -d ' ')
  openssl asn1parse -in "$1" -strparse "$at" |
    awk '/INTEGER/ { v = $NF; sub(/^:/, "", v); sub(/^(00)+/, "", v); printf "%d ", length(v) / 2 }'
}
# until_widths FILE REGEX COMMAND...: runs COMMAND until FILE's widths match REGEX (whole).
until_widths() {
  file=$1 regex=$2
  shift 2
  for _ in $(seq 1 5000); do
    "$@"
    if widths "$file" | grep -Eq "^($regex)\$"; then return 0; fi
  done
  echo "no certificate with widths $regex" >&2
  exit 1
}
key() { openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:$2" -out "$1.key" 2>/dev/null; }
# "openssl ca" takes any dates: from 2020, so that no clock sees them as not yet valid.
cat > ca.cnf <<'CONF'
[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
policy = any
unique_subject = no
[any]
commonName = supplied
CONF
sign() {  # sign OUT CSR EXTFILE DIGEST ISSUER_KEY [ISSUER_PEM]; no ISSUER_PEM: self-signed
  : > index.txt
  openssl rand -hex 8 > serial
  if [ -n "${6:-}" ]; then issuer="-cert $6"; else issuer=-selfsign; fi
  # $issuer is two words or one: the paths in this folder hold no spaces.
  openssl ca -batch -config ca.cnf -keyfile "$5" $issuer -in "$2" -out "$1" -extfile "$3" \
    -md "$4" -startdate 20200101000000Z -enddate 21200101000000Z -notext 2>/dev/null
}
ca() {  # ca NAME DIGEST CN
  [ -e "$1.csr" ] || openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$3"
  printf 'basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n' > ca.ext
  sign "$1.pem" "$1.csr" ca.ext "$2" "$1.key"
}
leaf() {  # leaf NAME CA DIGEST
  sign "$1.pem" leaf.csr leaf.ext "$3" "$2.key" "$2.pem"
}

key ca256 P-256
until_widths ca256.pem "31 32 |32 31 " ca ca256 sha256 "Quillon short-signature CA"
key ca384 P-384
until_widths ca384.pem "48 48 " ca ca384 sha384 "Quillon P-384 CA"
key leaf P-256
openssl req -new -key leaf.key -out leaf.csr -subj "/CN=localhost"
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:false\nextendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n' \
  > leaf.ext
until_widths shortR.pem "31 32 " leaf shortR ca256 sha256
until_widths shortS.pem "32 31 " leaf shortS ca256 sha256
until_widths full.pem "32 32 " leaf full ca256 sha256
until_widths short384.pem "47 48 |48 47 " leaf short384 ca384 sha384

echo "// Made by make_short_signature_certs.sh; see there."
echo "#pragma once"
for name in ca256 ca384 shortR shortS full short384; do
  echo
  echo "constexpr const char k_${name}Pem[] = R\"PEM($(cat "$name.pem"))PEM\";"
done
