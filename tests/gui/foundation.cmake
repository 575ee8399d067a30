# Start-up, command line, screenshot and fullscreen tests of the client.
foreach(case help bad_address start_and_close screenshot fullscreen)
  cragfire_gui_test(gui_foundation_${case} ${CMAKE_CURRENT_LIST_DIR}/foundation.sh ${case})
endforeach()
