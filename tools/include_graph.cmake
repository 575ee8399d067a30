# The client's include graph: tools/include_graph.py prints it and fails on any circle.
if(CRAGFIRE_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME include_graph
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/include_graph.py ${CMAKE_SOURCE_DIR}/src)
  set_tests_properties(include_graph PROPERTIES LABELS unit TIMEOUT 60)
  add_test(NAME include_graph_script COMMAND sh ${CMAKE_SOURCE_DIR}/tests/include_graph_test.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(include_graph_script PROPERTIES LABELS unit TIMEOUT 60)
endif()
