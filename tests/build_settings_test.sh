#!/bin/sh
# What a configuration is made from, each tried in a build folder of its own:
#   refusals              settings that stop the configuration with a message
#                         naming what is wrong, and leave no build behind
#   three_figure_version  TUNORA_VERSION=2.1.0 through to the version record
#                         (which compiles) and the installers' names and
#                         versions; the folder then refuses an engine folder
#   stale_outputs         a folder whose bin/ an earlier build left test
#                         programs and doubles in keeps only the shipped files
#   build_settings_test.sh <build-dir> <source-dir> refusals|three_figure_version|stale_outputs
set -eu
build_dir=$1 source_dir=$2 case_name=$3
work=$(mktemp -d "$build_dir/settings-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

# configure <folder> [cmake option...]: a configuration from a fresh folder.
configure() {
  folder=$1
  shift
  cmake -G Ninja -S "$source_dir" -B "$folder" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DBUILD_TESTING=OFF "$@"
}

# An engine folder of this build's stand-ins, and the stand-in kit with its
# recorder.
engine="$work/engine"
mkdir "$engine"
cp "$build_dir"/bin/*.dll "$engine/"
cp -r "$build_dir/bin/data" "$engine/"
kit="$build_dir/standins/firebase_core/libfirebase_core_plugin.a;$build_dir/standins/libstandin_recorder.a"
mkdir -p "$work/bare/data"
cp "$engine/flutter_windows.dll" "$work/bare/"

refusals() {
  # Each row: the settings (separated by |), then what the message must say.
  rows=$(cat <<ROWS
-DTUNORA_FLUTTER_DIR=$work/nowhere|-DTUNORA_FIREBASE_CORE_LIBRARIES=$kit	TUNORA_FLUTTER_DIR: $work/nowhere not found
-DTUNORA_FLUTTER_DIR=$work/bare|-DTUNORA_FIREBASE_CORE_LIBRARIES=$kit	lacks connectivity_plus_plugin.dll, dynamic_color_plugin.dll, flutter_timezone_plugin.dll, permission_handler_windows_plugin.dll, protocol_handler_windows_plugin.dll, screen_retriever_plugin.dll, share_plus_plugin.dll, sqlite3_flutter_libs_plugin.dll, tray_manager_plugin.dll, url_launcher_windows_plugin.dll, vclibs_plugin.dll, window_manager_plugin.dll, data/app.so, data/icudtl.dat, data/flutter_assets/
-DTUNORA_FLUTTER_DIR=$engine	set TUNORA_FIREBASE_CORE_LIBRARIES to its libraries
-DTUNORA_FIREBASE_CORE_LIBRARIES=/nonexistent/firebase.lib	TUNORA_FIREBASE_CORE_LIBRARIES is for a build against an engine folder
-DTUNORA_FLUTTER_DIR=$engine|-DTUNORA_FIREBASE_CORE_LIBRARIES=/nonexistent/firebase.lib;$kit;/nonexistent/app.lib	TUNORA_FIREBASE_CORE_LIBRARIES: not found: /nonexistent/firebase.lib, /nonexistent/app.lib
-DTUNORA_SIGNING_CERTIFICATE=$work/certificate.pem|-DTUNORA_SIGNING_KEY=$work/key.pem	TUNORA_SIGNING_CERTIFICATE is set, but this build is against the stand-ins, which are never signed
-DTUNORA_ENGINE_FOLDER_REQUIRED=ON	builds against an engine folder only: give it, -DTUNORA_FLUTTER_DIR=<folder>
-DTUNORA_VERSION=2.1	TUNORA_VERSION: "2.1" is not
-DTUNORA_VERSION=2.1.0.0	TUNORA_VERSION: "2.1.0.0" is not
-DTUNORA_VERSION=2.1.0+	TUNORA_VERSION: "2.1.0+" is not
-DTUNORA_VERSION=256.0.0	TUNORA_VERSION: "256.0.0" is not
-DTUNORA_VERSION=2.01.0	TUNORA_VERSION: "2.01.0" is not
-DTUNORA_VERSION=v2.1.0	TUNORA_VERSION: "v2.1.0" is not
-DTUNORA_VERSION=2.1.65535	TUNORA_VERSION: "2.1.65535" is not
-DTUNORA_RELEASE_URL=https://downloads.example.com/get?release=2.1	TUNORA_RELEASE_URL is not an https:// address of a folder
-DTUNORA_RELEASE_URL=https://downloads.example.com/tunora releases/	TUNORA_RELEASE_URL is not an https:// address of a folder
ROWS
)
  row_number=0
  echo "$rows" | while IFS='	' read -r settings expected; do
    row_number=$((row_number + 1))
    folder="$work/refused-$row_number"
    old_ifs=$IFS
    IFS='|'
    # shellcheck disable=SC2086 # the settings are split at |
    set -- $settings
    IFS=$old_ifs
    if configure "$folder" "$@" >"$work/configure.log" 2>&1; then
      fail "configured with $settings"
    fi
    # CMake wraps its messages: compared with the line breaks taken out.
    tr -s '\n ' '  ' <"$work/configure.log" | grep -qF "$expected" ||
      { cat "$work/configure.log"; fail "with $settings: no message \"$expected\""; }
    [ ! -e "$folder/build.ninja" ] || fail "with $settings: a build was written"
    echo "refused: $settings"
  done
}

three_figure_version() {
  tree="$work/version"
  configure "$tree" -DTUNORA_VERSION=2.1.0 >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
  grep -qx "FILEVERSION 2,1,0,0" "$tree/shell/tunora.rc" || fail "the version record's file version is not 2,1,0,0"
  grep -qF 'VALUE "ProductVersion", "2.1.0"' "$tree/shell/tunora.rc" || fail "the version record does not show 2.1.0"
  # The resource compiler takes it (a three-figure version once broke it).
  resources=$(ninja -C "$tree" -t targets all | sed -n 's/^\(.*tunora\.rc\.res\): .*/\1/p')
  ninja -C "$tree" "$resources" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "compiling the version record"; }
  for setting in 'CPACK_PACKAGE_FILE_NAME "Tunora-2.1.0-x64-standin"' 'CPACK_PACKAGE_VERSION "2.1.0"' \
    'CPACK_TUNORA_MSI_VERSION "2.1.0.0"' 'CPACK_TUNORA_MSI_NEXT_PATCH_VERSION "2.1.1"'; do
    grep -qF "set($setting)" "$tree/CPackConfig.cmake" || fail "the installers are not built with $setting"
  done
  echo "2.1.0: FILEVERSION 2,1,0,0, Tunora-2.1.0-x64-standin-setup.exe and .msi, MSI version 2.1.0.0"

  # A folder of the stand-ins is never an engine folder's build.
  ! configure "$tree" -DTUNORA_FLUTTER_DIR="$engine" -DTUNORA_FIREBASE_CORE_LIBRARIES="$kit" >"$work/switch.log" 2>&1 ||
    fail "the stand-ins' build folder was turned into an engine folder's"
  tr -s '\n ' '  ' <"$work/switch.log" | grep -qF "builds against the stand-ins: a build against an engine folder has a build folder of its own" ||
    { cat "$work/switch.log"; fail "no message on the refused switch"; }
  grep -qx "TUNORA_FLUTTER_DIR:PATH=" "$tree/CMakeCache.txt" || fail "the refused switch changed the build folder"
  echo "the stand-ins' folder refuses an engine folder and stays as it was"
}

stale_outputs() {
  tree="$work/stale"
  mkdir -p "$tree/bin"
  for file in tunora.exe flutter_windows.dll launch_test.exe dwmapi.dll racing_payload.dll; do
    echo "earlier build" >"$tree/bin/$file"
  done
  configure "$tree" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
  left=$(ls "$tree/bin" | tr '\n' ' ')
  [ "$left" = "flutter_windows.dll tunora.exe " ] || fail "bin/ holds $left after the configuration"
  echo "bin/ keeps $left"
}

case $case_name in
refusals | three_figure_version | stale_outputs) $case_name ;;
*) fail "unknown case $case_name" ;;
esac
