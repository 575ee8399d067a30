# Models, text and the generated data files in a real GL context (a window on the test display).
if(CRAGFIRE_CLIENT)
  file(GLOB MEDIA_GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/gui/media_*_test.cpp)
  add_executable(media_gui_tests ${MEDIA_GUI_SOURCES})
  target_include_directories(media_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/gui)
  target_link_libraries(media_gui_tests cragfire_client GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(media_gui_tests PRIVATE
    CRAGFIRE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CRAGFIRE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(media_gui_tests TEST_PREFIX "media_gui." PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
endif()
