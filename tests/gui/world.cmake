# The map's damage overlay and falling debris drawn by the client's frame in the client's window.
if(CRAGFIRE_CLIENT)
  add_executable(world_gui_tests ${CMAKE_SOURCE_DIR}/tests/gui/world_draw_test.cpp)
  target_include_directories(world_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/gui)
  target_link_libraries(world_gui_tests cragfire_client GTest::gtest)
  target_compile_definitions(world_gui_tests PRIVATE CRAGFIRE_RUN_DIR="${CRAGFIRE_RUN_DIR}")
  if(TARGET cragfire_data)
    add_dependencies(world_gui_tests cragfire_data)  # the data files the start-up loads
  endif()
  gtest_discover_tests(world_gui_tests TEST_PREFIX "world_gui." PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
endif()
