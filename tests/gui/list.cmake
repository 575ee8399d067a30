# The browser against our own list service: a server registered with cragfire-list is listed
# with its ping, and its row joins it.
# png_count comes from menus.cmake, under the same conditions.
if(TARGET cragfire)
  cragfire_gui_test(gui_list_browser ${CMAKE_CURRENT_LIST_DIR}/list.sh browser)
  set_property(TEST gui_list_browser APPEND PROPERTY ENVIRONMENT
    "PNG_COUNT=$<TARGET_FILE:png_count>"
    "CRAGFIRE_LIST_BIN=$<TARGET_FILE:cragfire-list>")
endif()
