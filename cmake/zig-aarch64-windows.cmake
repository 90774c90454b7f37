# Cross-compiles Windows ARM64 binaries with the pinned Zig (scripts/zig.sh,
# which installs it from PyPI the first time): its clang, mingw-w64 headers
# and runtime, libc++, libunwind and UCRT.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/c++)
set(CMAKE_RC_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/rc)
# Zig's driver ignores -mwindows, CMake's option for WIN32 programs.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/zig/rules.cmake)

# Zig links its C and C++ runtimes statically, UCRT from the system.
# Zig's linker driver refuses --no-insert-timestamp: -Brepro stamps each
# image with a hash of its contents instead of the time of the link, so that
# a build is the same whenever it is made.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-Brepro")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-Brepro")
# A Release image has no debug information, yet Zig's linker would write a
# PDB of its symbols and name it in the image, with an identity hashed from
# that PDB, which holds the build's paths: a build in another folder would
# differ by it.
foreach(kind EXE SHARED)
  set(CMAKE_${kind}_LINKER_FLAGS_RELEASE_INIT "-Wl,--strip-debug")
endforeach()

# mingw-w64's own printf family, linked in, rather than UCRT's: Debian's
# ARM64 Wine, which runs the tests, reads a va_list as Linux's AAPCS64
# structure rather than Windows' pointer, and so faults in every vprintf
# that UCRT is handed (Windows on ARM64 itself would not). C99 formats either way.
# Zig's driver takes -O0 for its Debug mode and instruments the code for
# undefined behaviour, against a runtime that it links only into Debug
# links: an object compiled without optimisation (the test programs') would
# not link into a Release image. -O0 means what it means to the other
# compilers.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -fno-sanitize=undefined")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -fno-sanitize=undefined")
