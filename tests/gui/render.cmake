# The renderer in a real GL context (a window on the test display).
if(CRAGFIRE_CLIENT)
  add_executable(render_gui_tests ${CMAKE_SOURCE_DIR}/tests/gui/render_gl_test.cpp)
  target_include_directories(render_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/gui)
  target_link_libraries(render_gui_tests cragfire_client GTest::gtest GTest::gtest_main)
  gtest_discover_tests(render_gui_tests TEST_PREFIX "render_gui." PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)

  # The world pass of the client on a generated map; its own main ends the process without
  # waiting for the detached workers.
  add_executable(render_world_tests ${CMAKE_SOURCE_DIR}/tests/gui/render_world_test.cpp)
  target_include_directories(render_world_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/gui)
  target_link_libraries(render_world_tests cragfire_client GTest::gtest)
  target_compile_definitions(render_world_tests PRIVATE CRAGFIRE_RUN_DIR="${CRAGFIRE_RUN_DIR}")
  add_dependencies(render_world_tests cragfire_data)  # the data files the start-up loads
  gtest_discover_tests(render_world_tests TEST_PREFIX "render_world." PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
endif()
