# Players with their tools, tracers and grenades drawn by the client's frame in a real window.
if(CRAGFIRE_CLIENT)
  add_executable(combat_gui_tests ${CMAKE_SOURCE_DIR}/tests/gui/combat_scene_test.cpp)
  target_include_directories(combat_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/gui)
  target_link_libraries(combat_gui_tests cragfire_client GTest::gtest)
  target_compile_definitions(combat_gui_tests PRIVATE CRAGFIRE_RUN_DIR="${CRAGFIRE_RUN_DIR}")
  if(TARGET cragfire_data)
    add_dependencies(combat_gui_tests cragfire_data)  # the data files the start-up loads
  endif()
  gtest_discover_tests(combat_gui_tests TEST_PREFIX "combat_gui." PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
endif()

# Two clients fighting on the dedicated server in a staged world (arena_map): a kill with the
# victim's death camera, the kill feed, the score and the respawn; a dig, a grenade and a tree
# that falls, seen on both clients.
if(TARGET cragfire)
  add_executable(arena_map ${CMAKE_CURRENT_LIST_DIR}/arena_map.cpp)
  target_link_libraries(arena_map cragfire_common)
  add_executable(png_diff ${CMAKE_CURRENT_LIST_DIR}/png_diff.cpp)
  target_link_libraries(png_diff ${LODEPNG_LIB})
  foreach(case fight blocks)
    cragfire_gui_test(gui_combat_${case} ${CMAKE_CURRENT_LIST_DIR}/combat.sh ${case})
    set_property(TEST gui_combat_${case} APPEND PROPERTY ENVIRONMENT
      # png_count comes with the menu tests' fragment.
      "PNG_COUNT=$<TARGET_FILE:png_count>"
      "PNG_DIFF=$<TARGET_FILE:png_diff>"
      "ARENA_MAP=$<TARGET_FILE:arena_map>")
  endforeach()
endif()
