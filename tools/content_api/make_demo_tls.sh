#!/usr/bin/env bash
# Makes a certificate authority and a certificate for 127.0.0.1 signed by it, for the stand-in's https:
#   make_demo_tls.sh DIR   ->  DIR/ca.pem, DIR/server.pem, DIR/server.key
# The authority's key is thrown away once it has signed, so no other certificate can ever carry it.
set -euo pipefail
dir="${1:?usage: make_demo_tls.sh DIR}"
mkdir -p "$dir"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
  -keyout "$scratch/ca.key" -out "$scratch/ca.pem" -subj "/CN=Quillomarch demo CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout "$scratch/server.key" -out "$scratch/server.csr" -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -addext "extendedKeyUsage=serverAuth" 2>/dev/null
openssl x509 -req -in "$scratch/server.csr" -CA "$scratch/ca.pem" -CAkey "$scratch/ca.key" -set_serial 2 \
  -days 3650 -copy_extensions copy -out "$scratch/server.pem" 2>/dev/null
chmod 600 "$scratch/server.key"
mv "$scratch/server.key" "$scratch/server.pem" "$dir/"
mv "$scratch/ca.pem" "$dir/"
