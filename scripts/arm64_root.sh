#!/bin/sh
# An ARM64 Debian 12 root holding Debian's ARM64 Wine, which runs the ARM64
# build's programs on this machine under qemu-user (Debian's ARM64 Wine
# cannot be installed beside the machine's x64 one). Made once per machine
# and version of this script, outside the clone, as the Wine prefix
# templates are.
#   arm64_root.sh path        prints the root's folder
#   arm64_root.sh prepare     makes the root, unless it is made
#   arm64_root.sh run <command...>
#                             runs an ARM64 program of the root (wine,
#                             wineserver...) in the current folder, with this
#                             machine's /dev, /proc, /tmp (the X sockets among
#                             them) and this clone seen at the same paths
set -eu
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
repo_root=$(dirname "$(dirname "$script")")
root="${XDG_CACHE_HOME:-$HOME/.cache}/tunora/arm64-root"

prepare() {
  made_by=$(cksum <"$script")
  [ "$(cat "$root.ready" 2>/dev/null)" != "$made_by" ] || return 0
  mkdir -p "$(dirname "$root")"
  exec 9>"$root.lock"
  flock 9
  [ "$(cat "$root.ready" 2>/dev/null)" != "$made_by" ] || return 0
  # The machine runs ARM64 programs through qemu-aarch64 once binfmt_misc
  # knows it (binfmt-support registers it with the flag that opens the
  # interpreter at once, so that it serves inside the root too).
  [ -e /proc/sys/fs/binfmt_misc/status ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null || update-binfmts --enable qemu-aarch64
  echo "Making the ARM64 Debian 12 root with Wine in $root (a few minutes, once)" >&2
  rm -rf "$root" "$root.ready"
  debootstrap --arch=arm64 --variant=minbase bookworm "$root" http://deb.debian.org/debian \
    >"$root.log" 2>&1 || { cat "$root.log" >&2; exit 1; }
  chroot "$root" apt-get update -qq >>"$root.log" 2>&1 &&
    DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -qq --no-install-recommends \
      wine wine64 libwine >>"$root.log" 2>&1 || { cat "$root.log" >&2; exit 1; }
  chroot "$root" apt-get clean
  echo "$made_by" >"$root.ready"
}

case ${1:-} in
path) echo "$root" ;;
prepare) prepare ;;
run)
  shift
  [ -e "$root.ready" ] || { echo "no ARM64 root: run $0 prepare first" >&2; exit 1; }
  # A mount namespace of the command's own, so that nothing stays mounted
  # once its last process (a wineserver, say) has ended.
  exec unshare --mount --propagation private sh -c '
    root=$1 repo=$2
    shift 2
    for folder in /dev /proc /tmp "$repo"; do
      mkdir -p "$root$folder"
      mount --bind "$folder" "$root$folder"
    done
    # The root'"'"'s own programs first: its wineboot runs its wine.
    PATH=/usr/local/bin:/usr/bin:/bin exec /usr/sbin/chroot "$root" /bin/sh -c "cd \"\$0\" && exec \"\$@\"" "$PWD" "$@"' sh "$root" "$repo_root" "$@"
  ;;
*)
  echo "usage: $0 path | prepare | run <command...>" >&2
  exit 2
  ;;
esac
