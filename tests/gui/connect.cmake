# Joining from the server browser while the frame goes on: the pop-up, Abort and Esc, a full
# server retried until a slot is free. png_count and png_diff come from other fragments, under
# the same conditions.
if(TARGET cragfire AND TARGET cragfire-server AND TARGET cragfire-list)
  foreach(case silent full)
    cragfire_gui_test(gui_connect_${case} ${CMAKE_CURRENT_LIST_DIR}/connect.sh ${case})
    set_property(TEST gui_connect_${case} APPEND PROPERTY ENVIRONMENT
      "PNG_COUNT=$<TARGET_FILE:png_count>"
      "PNG_DIFF=$<TARGET_FILE:png_diff>"
      "CRAGFIRE_SERVER_BIN=$<TARGET_FILE:cragfire-server>"
      "CRAGFIRE_LIST_BIN=$<TARGET_FILE:cragfire-list>"
      "CRAGFIRE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()
