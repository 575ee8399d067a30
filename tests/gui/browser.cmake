# The server browser against our list service and servers: favourites, filters, sort, the
# details panel, the controls screen. png_count comes from menus.cmake, under the same conditions.
if(TARGET cragfire)
  foreach(case favourite table details controls)
    cragfire_gui_test(gui_browser_${case} ${CMAKE_CURRENT_LIST_DIR}/browser.sh ${case})
    set_property(TEST gui_browser_${case} APPEND PROPERTY ENVIRONMENT
      "PNG_COUNT=$<TARGET_FILE:png_count>"
      "CRAGFIRE_SERVER_BIN=$<TARGET_FILE:cragfire-server>"
      "CRAGFIRE_LIST_BIN=$<TARGET_FILE:cragfire-list>"
      "CRAGFIRE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()
