# Start-up, command line, screenshot and fullscreen tests of the client.
foreach(case help no_display bad_address start_and_close screenshot fullscreen)
  cragfire_gui_test(gui_foundation_${case} ${CMAKE_CURRENT_LIST_DIR}/foundation.sh ${case})
endforeach()

# Screenshots and frame composition in a real GL context.
if(CRAGFIRE_CLIENT)
  add_executable(foundation_gui_tests ${CMAKE_CURRENT_LIST_DIR}/foundation_gl_test.cpp)
  target_include_directories(foundation_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(foundation_gui_tests cragfire_client GTest::gtest GTest::gtest_main)
  gtest_discover_tests(foundation_gui_tests TEST_PREFIX "gui_foundation." PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
endif()
