# Fatal start-up errors of the client end it with status 1 and the message.
foreach(case missing_model missing_font undecodable_sound)
  cragfire_gui_test(gui_fatal_${case} ${CMAKE_CURRENT_LIST_DIR}/fatal.sh ${case})
endforeach()
