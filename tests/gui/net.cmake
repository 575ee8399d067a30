# The client joining the dedicated server on loopback: download, cache, refusals, kick, fallback.
if(TARGET cragfire AND TARGET cragfire-server)
  foreach(case join kick full version4 silent play two)
    cragfire_gui_test(gui_net_${case} ${CMAKE_CURRENT_LIST_DIR}/net.sh ${case})
  endforeach()
endif()
