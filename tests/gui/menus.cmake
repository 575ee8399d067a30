# The menu screens driven like a player with xdotool: server browser, joining and quitting, map
# file, settings, controls.
if(TARGET cragfire)
  add_executable(png_count ${CMAKE_CURRENT_LIST_DIR}/png_count.cpp)
  target_link_libraries(png_count ${LODEPNG_LIB})
  foreach(case browser join address offline version old_list map_file settings controls)
    cragfire_gui_test(gui_menus_${case} ${CMAKE_CURRENT_LIST_DIR}/menus.sh ${case})
    set_property(TEST gui_menus_${case} APPEND PROPERTY ENVIRONMENT
      "PNG_COUNT=$<TARGET_FILE:png_count>"
      "PNG_DIFF=$<TARGET_FILE:png_diff>"
      "CRAGFIRE_SERVER_BIN=$<TARGET_FILE:cragfire-server>"
      "CRAGFIRE_MAPGEN_BIN=$<TARGET_FILE:cragfire-mapgen>"
      "CRAGFIRE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()
