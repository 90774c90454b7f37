#!/bin/sh
# Signs one Windows executable or installer in place, one of three ways:
#   sign.sh <file> pem <certificate.pem> <key.pem> <timestamp-url or "">
#   sign.sh <file> pkcs11 <certificate.pem> <pkcs11-module> <pkcs11:key-URI> <timestamp-url or "">
#   sign.sh <file> command <program> [<argument>...]
# pem and pkcs11 sign with osslsigncode: with a PEM key, whose password, if
# it has one, comes from TUNORA_SIGNING_PASSWORD; or with a key on a token
# or HSM through OpenSSL's PKCS#11 engine, whose PIN comes from
# TUNORA_SIGNING_PIN. A secret is handed over in a private file, never on a
# command line. command runs a signing service's client: the program with
# its arguments and a copy of the file's path last, no shell between; it
# signs that copy in place.
# The file is replaced in one rename by its signed copy, so that a signing
# that is interrupted or fails leaves the file whole, as it was; a copy that
# carries no signature afterwards is a failure.
set -eu
fail() { echo "sign.sh: $*" >&2; exit 1; }
[ $# -ge 2 ] || fail "usage: sign.sh <file> pem|pkcs11|command ..."
file=$1 method=$2
shift 2
[ -f "$file" ] || fail "no file $file to sign"
case $method in
pem)
  [ $# -eq 3 ] || fail "pem takes <certificate> <key> <timestamp-url>"
  certificate=$1 timestamp_url=$3 secret_variable=TUNORA_SIGNING_PASSWORD
  set -- -certs "$1" -key "$2"
  ;;
pkcs11)
  [ $# -eq 4 ] || fail "pkcs11 takes <certificate> <module> <key-URI> <timestamp-url>"
  certificate=$1 timestamp_url=$4 secret_variable=TUNORA_SIGNING_PIN
  [ -r "$2" ] || fail "cannot read the PKCS#11 module $2"
  [ -n "${TUNORA_SIGNING_PIN:-}" ] || fail "TUNORA_SIGNING_PIN is not set: the token's PIN is read from it"
  set -- -pkcs11module "$2" -certs "$1" -key "$3"
  ;;
command)
  [ $# -ge 1 ] || fail "command takes <program> [<argument>...]"
  certificate="" timestamp_url="" secret_variable=""
  ;;
*) fail "unknown signing method $method" ;;
esac
[ -z "$certificate" ] || [ -r "$certificate" ] || fail "cannot read $certificate"

work=$(mktemp -d)
# The signed copy being put in place, next to its file.
replacement=""
# The secret's file and a half-made copy go on every way out: sh runs no EXIT
# trap when a signal ends it, but does when a signal's trap exits.
trap 'rm -rf "$work"; [ -z "$replacement" ] || rm -f "$replacement"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Under the file's own name: a signing service's client may tell the kind of
# file by it. makensis hands over its uninstallers under temporary names
# without one, and an NSIS program is an .exe.
name=$(basename "$file")
case $name in *.*) ;; *) name="$name.exe" ;; esac
signed="$work/$name"
if [ "$method" = command ]; then
  cp "$file" "$signed"
  "$@" "$signed" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the signing command failed on $file"; }
else
  eval "secret=\${$secret_variable:-}"
  if [ -n "$secret" ]; then
    (umask 077 && printf '%s' "$secret" >"$work/secret")
    set -- "$@" -readpass "$work/secret"
  fi
  [ -z "$timestamp_url" ] || set -- "$@" -ts "$timestamp_url"
  osslsigncode sign "$@" -h sha256 -in "$file" -out "$signed" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "signing $file failed"; }
fi
osslsigncode extract-signature -in "$signed" -out "$work/signature" >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "$file carries no signature after signing"; }

# In the same folder, so that the rename is one step; with the file's
# permissions. Named before it is made, so that the trap finds it.
replacement="$file.signing.$$"
(set -C && : >"$replacement")
chmod "$(stat -c %a "$file")" "$replacement"
cat "$signed" >"$replacement"
mv -f "$replacement" "$file"
replacement=""
