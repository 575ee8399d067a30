# `cmake --install` into a temporary prefix: the desktop entry's command, started from another
# directory, finds the installed data, keeps its files in the user's run directory and joins
# the server of a cgf:// link.
if(TARGET cragfire)
  cragfire_gui_test(gui_install ${CMAKE_CURRENT_LIST_DIR}/install.sh)
  set_property(TEST gui_install APPEND PROPERTY ENVIRONMENT "CRAGFIRE_BUILD_DIR=${CMAKE_BINARY_DIR}")
endif()
