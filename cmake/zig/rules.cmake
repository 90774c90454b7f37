# Rules of the Zig toolchain (zig-aarch64-windows.cmake) that CMake's own
# for the platform would otherwise set.
foreach(lang C CXX)
  set(CMAKE_${lang}_CREATE_WIN32_EXE "-Wl,--subsystem,windows")
endforeach()
