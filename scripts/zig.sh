#!/bin/sh
# Runs the pinned Zig, the ARM64 build's compiler, linker and resource
# compiler, after installing it from PyPI's ziglang with pip the first time
# into a folder of its own outside the clone, one per version, so that every
# clone of the machine shares it and the system's Python is left alone.
#   zig.sh <zig arguments...>
set -eu
zig_version=0.17.1
zig_home="${XDG_CACHE_HOME:-$HOME/.cache}/tunora/ziglang-$zig_version"
if [ ! -e "$zig_home/ready" ]; then
  mkdir -p "$(dirname "$zig_home")"
  # The compilers of a parallel build may all be first.
  exec 9>"$zig_home.lock"
  flock 9
  if [ ! -e "$zig_home/ready" ]; then
    echo "Installing Zig $zig_version (ziglang from PyPI) into $zig_home" >&2
    rm -rf "$zig_home"
    python3 -m pip install --quiet --disable-pip-version-check --no-warn-script-location \
      --target "$zig_home" "ziglang==$zig_version" >&2
    touch "$zig_home/ready"
  fi
  exec 9>&-
fi
exec "$zig_home/ziglang/zig" "$@"
