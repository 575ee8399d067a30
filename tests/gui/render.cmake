# The renderer in a real GL context (a window on the test display).
if(CRAGFIRE_CLIENT)
  file(GLOB RENDER_GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/gui/render_*_test.cpp)
  add_executable(render_gui_tests ${RENDER_GUI_SOURCES})
  target_include_directories(render_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/gui)
  target_link_libraries(render_gui_tests cragfire_client GTest::gtest GTest::gtest_main)
  gtest_discover_tests(render_gui_tests TEST_PREFIX "render_gui." PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
endif()
