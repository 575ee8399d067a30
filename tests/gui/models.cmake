# Players drawn from merged and coarser meshes against one quad per voxel face, in the client's frame.
if(CRAGFIRE_CLIENT)
  add_executable(models_gui_tests ${CMAKE_SOURCE_DIR}/tests/gui/model_detail_test.cpp)
  target_include_directories(models_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/gui)
  target_link_libraries(models_gui_tests cragfire_client GTest::gtest)
  target_compile_definitions(models_gui_tests PRIVATE CRAGFIRE_RUN_DIR="${CRAGFIRE_RUN_DIR}")
  if(TARGET cragfire_data)
    add_dependencies(models_gui_tests cragfire_data)  # the data files the start-up loads
  endif()
  gtest_discover_tests(models_gui_tests TEST_PREFIX "models_gui." PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
endif()
