# The in-game screen driven like a player with xdotool against the dedicated server: the loading
# screen, the selections and the HUD's parts, chat through the server.
if(TARGET cragfire)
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

# The HUD drawn from game state set by hand, in the client's window.
if(CRAGFIRE_CLIENT)
  add_executable(hud_gui_tests ${CMAKE_CURRENT_LIST_DIR}/hud_draw_test.cpp)
  target_include_directories(hud_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(hud_gui_tests cragfire_client GTest::gtest)
  target_compile_definitions(hud_gui_tests PRIVATE CRAGFIRE_RUN_DIR="${CRAGFIRE_RUN_DIR}")
  if(TARGET cragfire_data)
    add_dependencies(hud_gui_tests cragfire_data)  # the data files the start-up loads
  endif()
  gtest_discover_tests(hud_gui_tests TEST_PREFIX "gui_hud_draw." PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
endif()

# The HUD's layout at the window sizes players use: nothing it draws lies on anything else.
if(CRAGFIRE_CLIENT)
  add_executable(hud_layout_gui_tests ${CMAKE_CURRENT_LIST_DIR}/hud_layout_test.cpp)
  target_include_directories(hud_layout_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(hud_layout_gui_tests cragfire_client GTest::gtest)
  target_compile_definitions(hud_layout_gui_tests PRIVATE CRAGFIRE_RUN_DIR="${CRAGFIRE_RUN_DIR}")
  if(TARGET cragfire_data)
    add_dependencies(hud_layout_gui_tests cragfire_data)
  endif()
  gtest_discover_tests(hud_layout_gui_tests TEST_PREFIX "gui_hud_layout." PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
endif()
