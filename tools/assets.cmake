# Data files. The generator draws, models and synthesises every picture, model and sound into
# the run directory as part of the default build; the two fonts are copied from Debian's font
# packages. Outputs are rebuilt whenever the generator changes or a file goes missing.
# The fuzz build has no use for them.
if(NOT CRAGFIRE_FUZZ)
  add_executable(cragfire-assets
    tools/assets.cpp tools/assets_image.cpp tools/assets_png.cpp tools/assets_kv6.cpp
    tools/assets_models.cpp tools/assets_render.cpp tools/assets_wav.cpp tools/assets_icon.cpp)
  target_link_libraries(cragfire-assets cragfire_common)

  # The generator's outputs are the data files the client reads, as src/data_files.h lists them.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/data_files.h)
  file(STRINGS ${CMAKE_SOURCE_DIR}/src/data_files.h CRAGFIRE_DATA_LINES REGEX "\"(png|kv6|wav)/[a-z0-9_/]+\\.(png|kv6|wav)\"")
  set(CRAGFIRE_ASSET_OUTPUTS "")
  foreach(line ${CRAGFIRE_DATA_LINES})
    string(REGEX MATCH "(png|kv6|wav)/[a-z0-9_/]+\\.(png|kv6|wav)" path "${line}")
    list(APPEND CRAGFIRE_ASSET_OUTPUTS ${CRAGFIRE_RUN_DIR}/${path})
  endforeach()
  if(NOT CRAGFIRE_ASSET_OUTPUTS)
    message(FATAL_ERROR "No data files found in src/data_files.h")
  endif()
  add_custom_command(OUTPUT ${CRAGFIRE_ASSET_OUTPUTS}
    COMMAND cragfire-assets ${CRAGFIRE_RUN_DIR}
    DEPENDS cragfire-assets
    COMMENT "Generating pictures, voxel models and sounds in run/"
    VERBATIM)

  # Fixedsys: a bold monospaced face; Terminal: a lighter monospaced face for dense text.
  find_file(CRAGFIRE_FONT_FIXEDSYS DejaVuSansMono-Bold.ttf
    PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH REQUIRED)
  find_file(CRAGFIRE_FONT_TERMINAL LiberationMono-Regular.ttf
    PATHS /usr/share/fonts/truetype/liberation NO_DEFAULT_PATH REQUIRED)
  set(CRAGFIRE_FONT_OUTPUTS ${CRAGFIRE_RUN_DIR}/fonts/Fixedsys.ttf ${CRAGFIRE_RUN_DIR}/fonts/Terminal.ttf)
  add_custom_command(OUTPUT ${CRAGFIRE_FONT_OUTPUTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CRAGFIRE_RUN_DIR}/fonts
    COMMAND ${CMAKE_COMMAND} -E copy ${CRAGFIRE_FONT_FIXEDSYS} ${CRAGFIRE_RUN_DIR}/fonts/Fixedsys.ttf
    COMMAND ${CMAKE_COMMAND} -E copy ${CRAGFIRE_FONT_TERMINAL} ${CRAGFIRE_RUN_DIR}/fonts/Terminal.ttf
    DEPENDS ${CRAGFIRE_FONT_FIXEDSYS} ${CRAGFIRE_FONT_TERMINAL}
    COMMENT "Copying fonts into run/fonts"
    VERBATIM)
  # The application icon, for the desktop's hicolor theme: into the build tree, installed from there.
  set(CRAGFIRE_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
  set(CRAGFIRE_ICON_OUTPUTS "")
  foreach(size 16 32 48 64 128 256)
    list(APPEND CRAGFIRE_ICON_OUTPUTS ${CRAGFIRE_ICON_DIR}/hicolor/${size}x${size}/apps/cragfire.png)
  endforeach()
  add_custom_command(OUTPUT ${CRAGFIRE_ICON_OUTPUTS}
    COMMAND cragfire-assets --icons ${CRAGFIRE_ICON_DIR}
    DEPENDS cragfire-assets
    COMMENT "Drawing the application icon in icons/hicolor"
    VERBATIM)
  add_custom_target(cragfire_data ALL
    DEPENDS ${CRAGFIRE_ASSET_OUTPUTS} ${CRAGFIRE_FONT_OUTPUTS} ${CRAGFIRE_ICON_OUTPUTS})

  # Contact sheet of every picture and model, for looking at them: `cmake --build build --target
  # assets_preview` writes docs/assets/.
  add_custom_target(assets_preview
    COMMAND cragfire-assets ${CMAKE_BINARY_DIR}/assets-preview-run --preview ${CMAKE_SOURCE_DIR}/docs/assets
    DEPENDS cragfire-assets
    VERBATIM)

  # The unit tests read the generated files (and decode the sounds with libsndfile); the test
  # target is defined after this fragment, so attach to it once the directory is processed.
  if(NOT TARGET PkgConfig::SNDFILE)
    pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  endif()
  function(cragfire_data_attach_tests)
    if(TARGET cragfire_tests)
      add_dependencies(cragfire_tests cragfire_data)
      target_link_libraries(cragfire_tests PkgConfig::SNDFILE)
    endif()
  endfunction()
  cmake_language(DEFER CALL cragfire_data_attach_tests)
endif()
