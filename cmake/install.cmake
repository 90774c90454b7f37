# `cmake --install` lays out the folder that is zipped and shipped:
# tunora.exe, the engine and plugin libraries beside it, and data\.
if(TUNORA_SHIPPED_HOST)
  install(PROGRAMS ${TUNORA_SHIPPED_HOST} DESTINATION .)
else()
  install(TARGETS tunora RUNTIME DESTINATION .)
endif()
set(shipped_libraries flutter_windows ${TUNORA_PLUGIN_LIBRARIES})
foreach(library IN LISTS shipped_libraries)
  install(FILES $<TARGET_FILE:${library}> DESTINATION .)
endforeach()
install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/data DESTINATION .)
