#!/bin/sh
# Plays a signing service's client: signs the one file it is given in place
# with osslsigncode and a throwaway key, and notes the file's name and what
# it was given before.
#   signing_command.sh <certificate.pem> <key.pem> <record> <file>
set -eu
[ $# -eq 4 ] || { echo "signing_command.sh: expected 4 arguments, got $#" >&2; exit 1; }
certificate=$1 key=$2 record=$3 file=$4
osslsigncode sign -certs "$certificate" -key "$key" -h sha256 -in "$file" -out "$file.signed" >/dev/null
mv "$file.signed" "$file"
echo "$(basename "$file")" >>"$record"
