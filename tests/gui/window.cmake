# The window's size and errors: sizes at start and from the settings menu, X errors at run time,
# a name typed outside ASCII, and leaving the client from the server browser.
foreach(case saved_size settings_size name_text quit)
  cragfire_gui_test(gui_window_${case} ${CMAKE_CURRENT_LIST_DIR}/window.sh ${case})
endforeach()

if(CRAGFIRE_CLIENT)
  add_executable(window_gui_tests ${CMAKE_CURRENT_LIST_DIR}/window_gui_test.cpp)
  target_include_directories(window_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(window_gui_tests cragfire_client GTest::gtest)
  target_compile_definitions(window_gui_tests PRIVATE CRAGFIRE_RUN_DIR="${CRAGFIRE_RUN_DIR}")
  if(TARGET cragfire_data)
    add_dependencies(window_gui_tests cragfire_data)
  endif()
  gtest_discover_tests(window_gui_tests TEST_PREFIX "gui_window." PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
endif()
