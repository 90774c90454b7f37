# `cmake --install` lays out the folder that is zipped and shipped:
# tunora.exe, the engine and plugin libraries beside it (against an engine
# folder, every library of it), and data\.
if(TUNORA_SHIPPED_HOST)
  install(PROGRAMS ${TUNORA_SHIPPED_HOST} DESTINATION .)
else()
  install(TARGETS tunora RUNTIME DESTINATION .)
endif()
if(TUNORA_FLUTTER_DIR)
  # As the last build staged them, the engine folder's libraries alone.
  install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ DESTINATION . FILES_MATCHING PATTERN "*.dll" PATTERN "*.DLL"
          PATTERN data EXCLUDE)
else()
  foreach(library IN ITEMS flutter_windows ${TUNORA_PLUGIN_LIBRARIES})
    install(FILES $<TARGET_FILE:${library}> DESTINATION .)
  endforeach()
endif()
install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/data DESTINATION .)
