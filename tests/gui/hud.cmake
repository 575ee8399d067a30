# The in-game screen driven like a player with xdotool against the dedicated server: the loading
# screen, the selections and the HUD's parts, chat through the server.
if(TARGET cragfire AND TARGET cragfire-server)
  add_executable(noisy_map ${CMAKE_CURRENT_LIST_DIR}/noisy_map.cpp)
  target_link_libraries(noisy_map cragfire_common)
  foreach(case loading screens tools chat)
    cragfire_gui_test(gui_hud_${case} ${CMAKE_CURRENT_LIST_DIR}/hud.sh ${case})
    set_property(TEST gui_hud_${case} APPEND PROPERTY ENVIRONMENT
      # png_count comes with the menu tests' fragment.
      "PNG_COUNT=$<TARGET_FILE:png_count>"
      "NOISY_MAP=$<TARGET_FILE:noisy_map>"
      "CRAGFIRE_SERVER_BIN=$<TARGET_FILE:cragfire-server>")
  endforeach()
endif()
