# Players with their tools, tracers and grenades drawn by the client's frame in a real window.
if(CRAGFIRE_CLIENT AND TARGET cragfire_mapgen)
  add_executable(combat_gui_tests ${CMAKE_SOURCE_DIR}/tests/gui/combat_scene_test.cpp)
  target_include_directories(combat_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/gui)
  target_link_libraries(combat_gui_tests cragfire_client cragfire_mapgen GTest::gtest)
  target_compile_definitions(combat_gui_tests PRIVATE CRAGFIRE_RUN_DIR="${CRAGFIRE_RUN_DIR}")
  if(TARGET cragfire_data)
    add_dependencies(combat_gui_tests cragfire_data)  # the data files the start-up loads
  endif()
  gtest_discover_tests(combat_gui_tests TEST_PREFIX "combat_gui." PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
endif()
