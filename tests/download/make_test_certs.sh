#!/bin/sh
# Makes the download tests' certificates in the folder $1, with the openssl command line:
#   ca.pem          a test CA (not in any trust store)
#   good.*          for 127.0.0.1 and localhost, from the test CA
#   other-name.*    for other.example only, from the test CA
#   expired.*       for 127.0.0.1 and localhost, from the test CA, valid only in January 2020
#   untrusted.*     for 127.0.0.1 and localhost, from another CA (other-ca.pem)
# Each NAME.pem is the certificate, NAME.key its key.
set -e
cd "$1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
ca() {
  key "$1"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 30 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
}
ca ca "Quillon test CA"
ca other-ca "Quillon other CA"
for spec in "good ca IP:127.0.0.1,DNS:localhost" "other-name ca DNS:other.example" \
            "untrusted other-ca IP:127.0.0.1,DNS:localhost" \
            "expired ca IP:127.0.0.1,DNS:localhost"; do
  set -- $spec
  key "$1"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1"
  printf 'subjectAltName=%s\nbasicConstraints=CA:false\nextendedKeyUsage=serverAuth\n' "$3" \
    > "$1.ext"
  if [ "$1" = expired ]; then
    # "openssl x509 -days" cannot reach into the past; "openssl ca" takes any dates.
    mkdir -p issued
    : > index.txt
    echo 1000 > serial
    cat > ca.cnf <<'CONF'
[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = issued
serial = serial
default_md = sha256
policy = any
[any]
commonName = supplied
CONF
    openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in "$1.csr" -out "$1.pem" \
      -startdate 20200101000000Z -enddate 20200201000000Z -extfile "$1.ext" -notext 2>/dev/null
  else
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 30 \
      -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  fi
done
