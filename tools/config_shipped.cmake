# The shipped run/config.ini built into the client: keys missing from a player's config.ini, and
# a config.ini that is missing altogether, take its values. Included by the top CMakeLists.txt,
# this fragment has the build run it again as a script (cmake -P) to write config_shipped.cpp
# whenever run/config.ini changes.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Sixteen bytes a line.
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  file(WRITE "${OUTPUT}" "// Written by tools/config_shipped.cmake from run/config.ini; do not edit.
#include \"config.h\"

const unsigned char CONFIG_SHIPPED[] = {
    ${bytes}0};
const size_t CONFIG_SHIPPED_SIZE = ${size};
")
  return()
endif()

if(TARGET cragfire_client)
  set(CRAGFIRE_CONFIG_SHIPPED_SOURCE ${CMAKE_BINARY_DIR}/generated/config_shipped.cpp)
  add_custom_command(OUTPUT ${CRAGFIRE_CONFIG_SHIPPED_SOURCE}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CRAGFIRE_RUN_DIR}/config.ini -DOUTPUT=${CRAGFIRE_CONFIG_SHIPPED_SOURCE}
      -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${CRAGFIRE_RUN_DIR}/config.ini ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Building run/config.ini into the client"
    VERBATIM)
  target_sources(cragfire_client PRIVATE ${CRAGFIRE_CONFIG_SHIPPED_SOURCE})
endif()
