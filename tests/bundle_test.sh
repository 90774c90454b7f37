#!/bin/sh
# Ships the build the two ways it leaves a build machine, and sees each run
# under Wine from an unrelated working directory:
#   install   the folder `cmake --install` lays out, whose imports are all
#             in it or Windows' own;
#   prebuilt  a build against a prebuilt engine folder (TUNORA_FLUTTER_DIR),
#             here holding the stand-ins' own libraries and application files,
#             and a Firebase core plugin kit built here from the stand-in's
#             source (TUNORA_FIREBASE_CORE_LIBRARIES); without the kit, the
#             configuration fails.
#   bundle_test.sh <wine-session-dir> <build-dir> <source-dir> install|prebuilt
set -eu
session_dir=$1 build_dir=$2 source_dir=$3 mode=$4
export WINEPREFIX="$session_dir/prefix" WINEDEBUG=-all DISPLAY="$(cat "$session_dir/display")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

case $mode in
install)
  cmake --install "$build_dir" --prefix "$work/bundle" >/dev/null
  host="$work/bundle/tunora.exe"
  # The suite's import check, on the folder as it ships.
  cp "$build_dir/bin/image_test.exe" "$work/bundle/"
  wine "$work/bundle/image_test.exe" import_closure ||
    fail "install: a library that the bundle imports is neither in it nor Windows' own"
  rm "$work/bundle/image_test.exe"
  ;;
prebuilt)
  mkdir "$work/engine"
  cp "$build_dir/bin/flutter_windows.dll" "$build_dir"/bin/*_plugin.dll "$work/engine/"
  cp -r "$build_dir/bin/data" "$work/engine/"
  toolchain="$source_dir/cmake/mingw-w64-x86_64.cmake"
  ! cmake -G Ninja -S "$source_dir" -B "$work/no-kit" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTUNORA_FLUTTER_DIR="$work/engine" \
    >"$work/no-kit.log" 2>&1 || fail "configured against the engine folder without the Firebase core plugin kit"
  # CMake wraps its messages: compared with the line breaks taken out.
  tr -s '\n ' '  ' <"$work/no-kit.log" | grep -q "set TUNORA_FIREBASE_CORE_LIBRARIES to its libraries" ||
    { cat "$work/no-kit.log"; fail "no message naming the missing Firebase core plugin kit"; }

  mkdir "$work/kit"
  for source in firebase_core/firebase_core_plugin.c recorder/recorder.c; do
    x86_64-w64-mingw32-gcc -c -I"$source_dir/flutter" -I"$source_dir/standins/recorder" \
      -o "$work/kit/$(basename "$source" .c).o" "$source_dir/standins/$source"
  done
  kit="$work/kit/libfirebase_core_kit.a"
  x86_64-w64-mingw32-ar rcs "$kit" "$work/kit"/*.o

  cmake -G Ninja -S "$source_dir" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTUNORA_FLUTTER_DIR="$work/engine" \
    -DTUNORA_FIREBASE_CORE_LIBRARIES="$kit" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
  # The host and the files staged beside it; the installers are another test's.
  cmake --build "$work/build" --target tunora prebuilt_flutter_files -j2 >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
  built_standins=$(find "$work/build" -name '*.a' -path '*standins*' -o -name 'dwmapi.dll' -o -name 'libfirebase_core_plugin.a')
  [ -z "$built_standins" ] || fail "stand-ins were built although the engine folder was given: $built_standins"
  ninja -C "$work/build" -t commands -s bin/tunora.exe | grep -qF "$kit" || fail "tunora.exe was not linked with the kit"
  host="$work/build/bin/tunora.exe"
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
