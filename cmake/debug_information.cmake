# Release builds keep the debug information of the images they ship apart
# from them, for reading a crash report: each shipped image is a copy without
# it, which names its file in a debug link (with the file's CRC), and the
# file lies in symbols/, beside the packages, never in them. (MSVC writes a
# PDB of its own instead, when asked to; not set up here.)
if(MINGW)
  set(TUNORA_SYMBOLS_DIR ${CMAKE_BINARY_DIR}/symbols)
  # Compile options of the shipped images' own code: debug information, with
  # the source and build folders' paths replaced, so that it, and the debug
  # link's CRC in the shipped image, is the same wherever the commit is
  # built. GCC takes the last map that fits a path: the longer folder goes
  # last, for a build folder inside the sources as for sources inside it.
  set(TUNORA_DEBUG_INFORMATION -g)
  set(source_map -ffile-prefix-map=${CMAKE_SOURCE_DIR}=source)
  set(build_map -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
  string(LENGTH "${CMAKE_SOURCE_DIR}" source_length)
  string(LENGTH "${CMAKE_BINARY_DIR}" build_length)
  if(source_length LESS build_length)
    list(APPEND TUNORA_DEBUG_INFORMATION ${source_map} ${build_map})
  else()
    list(APPEND TUNORA_DEBUG_INFORMATION ${build_map} ${source_map})
  endif()
endif()

# split_debug_information(<target> <shipped image>): once <target> is
# linked, its debug information goes to symbols/<name>.debug and the image
# without it, linked to that file, to <shipped image>. Both are stamped
# with the time 0 that the linker stamps (--no-insert-timestamp), not with
# the time they are made.
function(split_debug_information target shipped_image)
  if(NOT MINGW)
    return()
  endif()
  get_filename_component(name ${shipped_image} NAME)
  get_filename_component(shipped_folder ${shipped_image} DIRECTORY)
  set(debug_file ${TUNORA_SYMBOLS_DIR}/${name}.debug)
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TUNORA_SYMBOLS_DIR} ${shipped_folder}
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${debug_file} $<TARGET_FILE:${target}> ${shipped_image}
    VERBATIM)
endfunction()
