# Running a public server with the real client: the map rotation.
if(TARGET cragfire)
  foreach(case rotation)
    cragfire_gui_test(gui_admin_${case} ${CMAKE_CURRENT_LIST_DIR}/admin.sh ${case})
  endforeach()
endif()
