#!/bin/sh
# Signs Windows executables and installers in place with osslsigncode.
#   sign.sh <certificate.pem> <key.pem> <timestamp-url or ""> <file>...
# The key's password, if it has one, comes from TUNORA_SIGNING_PASSWORD; it is
# handed over in a private file, never on a command line.
# Each file is replaced in one rename by its signed copy, so that a signing
# that is interrupted leaves the file whole, as it was.
set -eu
certificate=$1 key=$2 timestamp_url=$3
shift 3
for input in "$certificate" "$key"; do
  [ -r "$input" ] || { echo "sign.sh: cannot read $input" >&2; exit 1; }
done

work=$(mktemp -d)
# The signed copy being put in place, next to its file.
replacement=""
# The password file and a half-made copy go on every way out: sh runs no EXIT
# trap when a signal ends it, but does when a signal's trap exits.
trap 'rm -rf "$work"; [ -z "$replacement" ] || rm -f "$replacement"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
password_file=""
if [ -n "${TUNORA_SIGNING_PASSWORD:-}" ]; then
  password_file="$work/password"
  (umask 077 && printf '%s' "$TUNORA_SIGNING_PASSWORD" >"$password_file")
fi

sign_file() {
  file=$1
  set -- -certs "$certificate" -key "$key" -h sha256
  [ -z "$password_file" ] || set -- "$@" -readpass "$password_file"
  [ -z "$timestamp_url" ] || set -- "$@" -ts "$timestamp_url"
  osslsigncode sign "$@" -in "$file" -out "$work/signed" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; echo "sign.sh: signing $file failed" >&2; exit 1; }
  # In the same folder, so that the rename is one step; with the file's
  # permissions. Named before it is made, so that the trap finds it.
  replacement="$file.signing.$$"
  (set -C && : >"$replacement")
  chmod "$(stat -c %a "$file")" "$replacement"
  cat "$work/signed" >"$replacement"
  mv -f "$replacement" "$file"
  replacement=""
  rm "$work/signed"
}

for file in "$@"; do
  sign_file "$file"
done
