# The local player walking offline in a generated map, driven by bound keys sent with xdotool.
if(CRAGFIRE_CLIENT)
  add_executable(physics_walk_tests ${CMAKE_CURRENT_LIST_DIR}/physics_walk_test.cpp)
  target_include_directories(physics_walk_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(physics_walk_tests cragfire_client GTest::gtest)
  target_compile_definitions(physics_walk_tests PRIVATE CRAGFIRE_RUN_DIR="${CRAGFIRE_RUN_DIR}")
  if(TARGET cragfire_data)
    add_dependencies(physics_walk_tests cragfire_data)  # the data files the start-up loads
  endif()
  # One process: the tests share the window and the course, and run in order.
  add_test(NAME physics_walk COMMAND physics_walk_tests)
  set_tests_properties(physics_walk PROPERTIES LABELS gui TIMEOUT 300)
endif()
