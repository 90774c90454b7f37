#!/bin/sh
# Ships the build the two ways it leaves a build machine, and sees each run
# under Wine from an unrelated working directory:
#   install        the folder `cmake --install` lays out, whose imports are
#                  all in it or Windows' own;
#   engine_folder  the lower version's release build (packaging_test.sh
#                  lower_version_build), against an engine folder
#                  (TUNORA_FLUTTER_DIR) holding the stand-ins' own libraries
#                  and application files, a plugin that needs a library of
#                  its own (sqlite3.dll), which needs a runtime library
#                  (msvcp140.dll), data/ a link to a folder elsewhere, and
#                  the stand-in Firebase core plugin kit
#                  (TUNORA_FIREBASE_CORE_LIBRARIES, with its recorder): every
#                  library is staged and installed, a file removed from the
#                  engine's data/ goes from both, the import check (this
#                  build's) passes on both and fails without the runtime
#                  library, a configuration against that folder has the
#                  tests that need no stand-in, the import check among
#                  them, and the build's folder refuses to be turned into a
#                  stand-in build.
#   bundle_test.sh <wine-session-dir> <build-dir> <source-dir> install|engine_folder
set -eu
session_dir=$1 build_dir=$2 source_dir=$3 mode=$4
export WINEPREFIX="$session_dir/prefix" WINEDEBUG=-all DISPLAY="$(cat "$session_dir/display")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

# import_closure <image_test.exe> <folder>: the suite's import check, on that
# folder.
import_closure() {
  TUNORA_TEST_BUNDLE=$(winepath -w "$2") wine "$1" import_closure
}

case $mode in
install)
  cmake --install "$build_dir" --prefix "$work/bundle" >/dev/null
  host="$work/bundle/tunora.exe"
  import_closure "$build_dir/test-bin/image_test.exe" "$work/bundle" ||
    fail "install: a library that the bundle imports is neither in it nor Windows' own"
  ;;
engine_folder)
  tree="$build_dir/packaging-test/lower-version"
  engine="$tree/engine folder"
  [ -f "$tree/CMakeCache.txt" ] || fail "no lower version's build in $tree (packaging.lower_version_build makes it)"
  # The stand-in kit, as the README says to name it: with its recorder.
  kit="$build_dir/standins/firebase_core/libfirebase_core_plugin.a;$build_dir/standins/libstandin_recorder.a"
  # Its test command runs the tests that need no stand-in, the import
  # check among them, and none that runs the host with the stand-ins: the
  # release build is made without tests, so its configuration is made
  # again with them, alone.
  cmake -G Ninja -S "$source_dir" -B "$work/configured" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
    -DTUNORA_FLUTTER_DIR="$engine" -DTUNORA_FIREBASE_CORE_LIBRARIES="$kit" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configure"; }
  ctest --test-dir "$work/configured" -N >"$work/tests.txt"
  grep -q "image_test.import_closure$" "$work/tests.txt" || { cat "$work/tests.txt"; fail "no import check in the build"; }
  ! grep -Eq "launch_test|hosting_test|bundle\.|packaging\.nsis" "$work/tests.txt" ||
    { cat "$work/tests.txt"; fail "tests that need the stand-ins are in a build against an engine folder"; }
  echo "the build against the engine folder has $(grep -c 'Test *#' "$work/tests.txt") tests"
  cmake --build "$tree" --target tunora prebuilt_flutter_files -j2 >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "build"; }
  ninja -C "$tree" -t commands -s bin/tunora.exe | grep -qF "libfirebase_core_plugin.a" || fail "tunora.exe was not linked with the kit"
  built_standins=$(find "$tree" -name '*.a' -path '*standins*' -o -name 'dwmapi.dll' -o -name 'libfirebase_core_plugin.a')
  [ -z "$built_standins" ] || fail "stand-ins were built although the engine folder was given: $built_standins"
  shipped=$(ls "$tree/bin" | tr '\n' ' ')
  for file in msvcp140.dll sqlite3.dll data; do
    [ -e "$tree/bin/$file" ] || fail "$file of the engine folder is not staged: bin/ holds $shipped"
  done
  ! ls "$tree/bin" | grep -Eq '_test|dwmapi' || fail "test programs or doubles in the shipped bin/: $shipped"
  [ -f "$tree/bin/data/flutter_assets/retired.json" ] || fail "data/ is not staged as the engine has it"
  [ ! -L "$tree/bin/data" ] || fail "data/ is staged as a link, which the bundle cannot carry"

  # Put back once seen gone: the engine folder is the lower version's
  # fixture, which a later run of this case finds as it was made.
  mv "$engine/data/flutter_assets/retired.json" "$work/retired.json"
  cmake --build "$tree" --target prebuilt_flutter_files >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
  [ ! -e "$tree/bin/data/flutter_assets/retired.json" ] || fail "a file removed from the engine's data/ stays in bin/data"
  cmake --install "$tree" --prefix "$work/bundle" >/dev/null
  for file in msvcp140.dll sqlite3.dll data/app.so data/icudtl.dat data/flutter_assets/AssetManifest.json; do
    [ -e "$work/bundle/$file" ] || fail "$file of the engine folder is not installed"
  done
  [ ! -e "$work/bundle/data/flutter_assets/retired.json" ] || fail "a file removed from the engine's data/ is installed"
  mv "$work/retired.json" "$engine/data/flutter_assets/retired.json"
  [ -d "$work/bundle/data" ] && [ ! -L "$work/bundle/data" ] || fail "data/ is installed as a link, not its files"

  for folder in "$tree/bin" "$work/bundle"; do
    import_closure "$build_dir/test-bin/image_test.exe" "$folder" >"$work/closure.log" ||
      { cat "$work/closure.log"; fail "the import check of the build against the engine folder fails on $folder"; }
  done
  cp -r "$work/bundle" "$work/without-runtime"
  rm "$work/without-runtime/msvcp140.dll"
  ! import_closure "$build_dir/test-bin/image_test.exe" "$work/without-runtime" >"$work/closure.log" ||
    fail "the import check passes without the runtime library"
  grep -q "msvcp140.dll, imported by sqlite3.dll" "$work/closure.log" ||
    { cat "$work/closure.log"; fail "the import check does not name the missing runtime library"; }

  ! cmake "$tree" -DTUNORA_FLUTTER_DIR= >"$work/switch.log" 2>&1 || fail "the engine folder's build was turned into a stand-in build"
  # CMake wraps its messages: compared with the line breaks taken out.
  tr -s '\n ' '  ' <"$work/switch.log" | grep -qF "the stand-ins build in a folder of their own" ||
    { cat "$work/switch.log"; fail "the switch to the stand-ins was not refused as one"; }
  grep -q "^TUNORA_FLUTTER_DIR:PATH=$engine\$" "$tree/CMakeCache.txt" || fail "the refused switch changed the build folder"
  host="$work/bundle/tunora.exe"
  ;;
*) fail "unknown mode $mode" ;;
esac

calls="$work/calls.log"
TUNORA_STANDIN_LOG=$(winepath -w "$calls")
export TUNORA_STANDIN_LOG
mkdir "$work/elsewhere"
cd "$work/elsewhere"
wine "$host" shipped &
host_job=$!
tries=0
until grep -q " FlutterDesktopViewControllerForceRedraw " "$calls" 2>/dev/null; do
  tries=$((tries + 1))
  [ $tries -le 300 ] && kill -0 $host_job 2>/dev/null || { cat "$calls" 2>/dev/null; fail "$mode: the host did not come up"; }
  sleep 0.1
done
registrations=$(grep -c "RegisterWithRegistrar registrar=" "$calls")
[ "$registrations" -eq 13 ] || fail "$mode: $registrations plugins registered, expected 13"
grep -q 'argv=\["shipped"\]' "$calls" || fail "$mode: the engine did not get the arguments"

wine taskkill /im tunora.exe >/dev/null 2>&1
set +e
wait $host_job
exit_code=$?
set -e
[ $exit_code -eq 0 ] || fail "$mode: exit code $exit_code after the window was closed"
grep -q " FlutterDesktopViewControllerDestroy " "$calls" || fail "$mode: the engine was not shut down"
echo "$mode: ran from $(pwd), 13 plugins registered, exit code 0"
