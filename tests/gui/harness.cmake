# GUI test harness (see harness.sh): its tools and cragfire_gui_test(NAME SCRIPT [ARGS...]),
# which registers a test labelled gui with the harness's environment.
if(TARGET cragfire)
  add_executable(png_probe ${CMAKE_CURRENT_LIST_DIR}/png_probe.cpp)
  target_link_libraries(png_probe ${LODEPNG_LIB})
  find_package(X11 REQUIRED)
  add_executable(x_close ${CMAKE_CURRENT_LIST_DIR}/x_close.cpp)
  target_link_libraries(x_close X11::X11)
  add_executable(x_pointer ${CMAKE_CURRENT_LIST_DIR}/x_pointer.cpp)
  target_link_libraries(x_pointer X11::X11)

  set(CRAGFIRE_GUI_ENV
    "CRAGFIRE_BIN=$<TARGET_FILE:cragfire>"
    "CRAGFIRE_RUN_DIR=${CRAGFIRE_RUN_DIR}"
    "PNG_PROBE=$<TARGET_FILE:png_probe>"
    "X_CLOSE=$<TARGET_FILE:x_close>"
    "X_POINTER=$<TARGET_FILE:x_pointer>")
  list(APPEND CRAGFIRE_GUI_ENV "CRAGFIRE_SERVER_BIN=$<TARGET_FILE:cragfire-server>")
endif()

function(cragfire_gui_test name script)
  if(NOT TARGET cragfire)
    return()
  endif()
  add_test(NAME ${name} COMMAND sh ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT 180 ENVIRONMENT "${CRAGFIRE_GUI_ENV}")
endfunction()
