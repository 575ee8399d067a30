# The play command (scripts/play.sh) as a player starts it: the local server and the client
# joined to it, closing the client stops the server; the browser form lists the local server
# under LAN; without a display it says so and fails.
if(TARGET cragfire)
  foreach(case join browser no_display)
    cragfire_gui_test(gui_play_${case} ${CMAKE_CURRENT_LIST_DIR}/play.sh ${case})
    set_property(TEST gui_play_${case} APPEND PROPERTY ENVIRONMENT
      "CRAGFIRE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      "CRAGFIRE_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endif()
