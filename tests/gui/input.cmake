# In-game input against the dedicated server in the staged arena (arena_map from the combat
# fragment): clicks shorter than one frame.
if(TARGET cragfire AND TARGET arena_map)
  foreach(case short_clicks)
    cragfire_gui_test(gui_input_${case} ${CMAKE_CURRENT_LIST_DIR}/input.sh ${case})
    set_property(TEST gui_input_${case} APPEND PROPERTY ENVIRONMENT "ARENA_MAP=$<TARGET_FILE:arena_map>")
  endforeach()
endif()
