# `cmake --install` lays out the folder that is zipped and shipped:
# tunora.exe, the engine and plugin libraries beside it, and data\.
install(TARGETS tunora RUNTIME DESTINATION .)
set(shipped_libraries flutter_windows ${TUNORA_PLUGIN_LIBRARIES})
foreach(library IN LISTS shipped_libraries)
  install(FILES $<TARGET_FILE:${library}> DESTINATION .)
endforeach()
install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/data DESTINATION .)
