# quillon_windows_executable(TARGET): embeds the application manifest (UTF-8 code page, long
# paths, no elevation) as the executable's resource 1 of type RT_MANIFEST.
set(QUILLON_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(quillon_windows_executable target)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc)
  file(WRITE ${rc} "1 24 \"${QUILLON_WINDOWS_DIR}/app.manifest\"\n")
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${QUILLON_WINDOWS_DIR}/app.manifest)
  # Builds of the same sources give the same bytes.
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
endfunction()
