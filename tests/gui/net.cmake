# The client joining the dedicated server on loopback: download, cache, refusals, kick, fallback.
if(TARGET cragfire)
  foreach(case join kick shutdown sigterm full version4 silent play two)
    cragfire_gui_test(gui_net_${case} ${CMAKE_CURRENT_LIST_DIR}/net.sh ${case})
    if(TARGET png_count)  # from the menu tests' fragment
      set_property(TEST gui_net_${case} APPEND PROPERTY ENVIRONMENT "PNG_COUNT=$<TARGET_FILE:png_count>")
    endif()
  endforeach()
endif()
