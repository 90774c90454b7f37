# Cross-compiles 64-bit Windows binaries with clang, on the mingw-w64 headers,
# runtime and libstdc++ of Debian's mingw-w64 gcc.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
# GNU objcopy splits the debug information off (cmake/debug_information.cmake):
# gdb crashes on the debug files that llvm-objcopy makes of these images.
set(CMAKE_OBJCOPY ${MINGW_TRIPLE}-objcopy)
set(CMAKE_SYSROOT /usr/${MINGW_TRIPLE})

# clang does not find the cross gcc's libstdc++ by itself: ask gcc where it is.
execute_process(COMMAND ${MINGW_TRIPLE}-g++ -print-libgcc-file-name
                OUTPUT_VARIABLE MINGW_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(MINGW_GCC_LIBRARY_DIR ${MINGW_LIBGCC} DIRECTORY)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${MINGW_GCC_LIBRARY_DIR}/include/c++ ${MINGW_GCC_LIBRARY_DIR}/include/c++/${MINGW_TRIPLE})

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# No link time in the images (the export table's stamp), as in the gcc build.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -fuse-ld=bfd -L${MINGW_GCC_LIBRARY_DIR} -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -fuse-ld=bfd -L${MINGW_GCC_LIBRARY_DIR} -Wl,--no-insert-timestamp")
