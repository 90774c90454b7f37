#!/bin/sh
# An incremental build must compile the resource script again when a file
# that it pulls in changes, or the executable ships the old icon or manifest.
# Each file's time stamp is moved forward, the build tool is asked (dry run)
# what it would do, and the stamp is put back.
#   resource_dependencies_test.sh <build-dir> <source-dir>
set -eu
build_dir=$1 source_dir=$2
stamp=$(mktemp)
trap 'rm -f "$stamp"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

# Whether the build tool would compile the resource script now.
would_compile_resources() {
  cmake --build "$build_dir" --target tunora -- -n 2>&1 | grep -q 'tunora\.rc'
}

! would_compile_resources || fail "the resource script is out of date before any file changed"
for file in app_icon.ico tunora.exe.manifest resource.h; do
  path="$source_dir/shell/resources/$file"
  touch -r "$path" "$stamp"
  touch "$path"
  if would_compile_resources; then compiled=1; else compiled=""; fi
  touch -r "$stamp" "$path"
  [ -n "$compiled" ] || fail "a changed $file does not compile the resource script again"
  echo "$file: the resource script is compiled again"
done
