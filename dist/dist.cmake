# Installation and the Debian packages. Two components: `cragfire` (the client, its data and the
# desktop integration) and `cragfire-server` (the server, the map generator, the list service,
# the systemd units and a sample config). `cmake --install build --prefix P` installs both;
# `cpack -G DEB` in the build directory (`make package`) packs each into a .deb for /usr.
# The client itself goes to lib/cragfire; bin/cragfire starts it in the user's own run directory
# (scripts/launcher.sh).

# The release the metadata and the manual pages describe; the version is the project's.
set(CRAGFIRE_RELEASE_DATE 2026-12-21)
# The project has no public web home yet: these name reserved, unreachable hosts until it has.
set(CRAGFIRE_HOMEPAGE "https://cragfire.invalid/" CACHE STRING "The project's web page")
set(CRAGFIRE_SCREENSHOT_URL "https://cragfire.invalid/docs/screenshots" CACHE STRING
  "Where the README's docs/screenshots are published, for the software centres")
set(CRAGFIRE_APPSTREAM_ID "invalid.cragfire.cragfire" CACHE STRING
  "AppStream component id: the reversed domain of the homepage and the program's name")
set(CRAGFIRE_MAINTAINER "The Cragfire developers <packages@cragfire.invalid>" CACHE STRING
  "The packages' maintainer")
set(CRAGFIRE_VERSION ${PROJECT_VERSION})

set(CRAGFIRE_DIST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CRAGFIRE_DIST_BUILD ${CMAKE_BINARY_DIR}/dist)
set(CRAGFIRE_METAINFO ${CRAGFIRE_DIST_BUILD}/${CRAGFIRE_APPSTREAM_ID}.metainfo.xml)
configure_file(${CRAGFIRE_DIST_DIR}/cragfire.metainfo.xml.in ${CRAGFIRE_METAINFO} @ONLY)

# The packages' change log (Debian's native form), one entry per release: add the new one on
# top of dist/changelog.in when the version changes.
execute_process(COMMAND date -u -R -d "${CRAGFIRE_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE CRAGFIRE_RELEASE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${CRAGFIRE_DIST_DIR}/changelog.in ${CRAGFIRE_DIST_BUILD}/changelog @ONLY)
find_program(CRAGFIRE_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CRAGFIRE_DIST_BUILD}/changelog.gz
  COMMAND ${CRAGFIRE_GZIP} -9 -n -c ${CRAGFIRE_DIST_BUILD}/changelog > ${CRAGFIRE_DIST_BUILD}/changelog.gz
  DEPENDS ${CRAGFIRE_DIST_BUILD}/changelog
  VERBATIM)
add_custom_target(cragfire_changelog ALL DEPENDS ${CRAGFIRE_DIST_BUILD}/changelog.gz)

# Manual pages, with the version filled in and compressed as Debian keeps them.
function(cragfire_dist_man name component)
  set(page ${CRAGFIRE_DIST_BUILD}/man/${name}.6)
  configure_file(${CRAGFIRE_DIST_DIR}/man/${name}.6 ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CRAGFIRE_GZIP} -9 -n -c ${page} > ${page}.gz
    DEPENDS ${page}
    VERBATIM)
  add_custom_target(cragfire_man_${name} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION share/man/man6 COMPONENT ${component})
endfunction()

# The unit files name the installed programs by absolute path: @bindir@ is replaced by the
# prefix given to `cmake --install` (or /usr for the packages) when they are installed.
function(cragfire_dist_units)
  file(GLOB units CONFIGURE_DEPENDS ${CRAGFIRE_DIST_DIR}/systemd/*.service)
  foreach(unit ${units})
    get_filename_component(name ${unit} NAME)
    # Written straight to the destination: installations into two prefixes may run at once.
    install(CODE "
      file(READ \"${unit}\" text)
      string(REPLACE \"@bindir@\" \"\${CMAKE_INSTALL_PREFIX}/bin\" text \"\${text}\")
      set(installed \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/${name}\")
      message(STATUS \"Installing: \$ENV{DESTDIR}\${installed}\")
      file(WRITE \"\$ENV{DESTDIR}\${installed}\" \"\${text}\")
      file(CHMOD \"\$ENV{DESTDIR}\${installed}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${installed}\")
    " COMPONENT cragfire-server)
  endforeach()
endfunction()

if(CRAGFIRE_CLIENT AND NOT CRAGFIRE_FUZZ)
  install(TARGETS cragfire DESTINATION lib/cragfire COMPONENT cragfire)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/launcher.sh DESTINATION bin RENAME cragfire
    COMPONENT cragfire)
  install(DIRECTORY ${CRAGFIRE_RUN_DIR}/png ${CRAGFIRE_RUN_DIR}/kv6 ${CRAGFIRE_RUN_DIR}/wav
    DESTINATION share/cragfire COMPONENT cragfire)
  # The fonts stay in their Debian packages (a dependency of the package): links to them,
  # relative when they lie under the prefix, as Debian wants links within /usr.
  foreach(font Fixedsys.ttf=${CRAGFIRE_FONT_FIXEDSYS} Terminal.ttf=${CRAGFIRE_FONT_TERMINAL})
    string(REPLACE "=" ";" font ${font})
    list(GET font 0 name)
    list(GET font 1 file)
    install(CODE "
      set(dir \"\${CMAKE_INSTALL_PREFIX}/share/cragfire/fonts\")
      string(FIND \"${file}\" \"\${CMAKE_INSTALL_PREFIX}/\" at)
      if(at EQUAL 0)
        file(RELATIVE_PATH target \"\${dir}\" \"${file}\")
      else()
        set(target \"${file}\")
      endif()
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${dir}\")
      message(STATUS \"Installing: \$ENV{DESTDIR}\${dir}/${name} -> \${target}\")
      file(CREATE_LINK \"\${target}\" \"\$ENV{DESTDIR}\${dir}/${name}\" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${dir}/${name}\")
    " COMPONENT cragfire)
  endforeach()
  install(FILES ${CRAGFIRE_RUN_DIR}/config.ini DESTINATION share/cragfire COMPONENT cragfire)
  install(FILES ${CRAGFIRE_DIST_DIR}/cragfire.desktop DESTINATION share/applications
    COMPONENT cragfire)
  install(FILES ${CRAGFIRE_METAINFO} DESTINATION share/metainfo COMPONENT cragfire)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION share/icons COMPONENT cragfire)
  cragfire_dist_man(cragfire cragfire)
  install(FILES ${CRAGFIRE_DIST_BUILD}/changelog.gz DESTINATION share/doc/cragfire COMPONENT cragfire)
endif()
install(TARGETS cragfire-server DESTINATION bin COMPONENT cragfire-server)
install(FILES ${CRAGFIRE_DIST_DIR}/server.ini DESTINATION share/doc/cragfire-server
  COMPONENT cragfire-server)
cragfire_dist_man(cragfire-server cragfire-server)
install(FILES ${CRAGFIRE_DIST_BUILD}/changelog.gz DESTINATION share/doc/cragfire-server
  COMPONENT cragfire-server)
cragfire_dist_units()
install(TARGETS cragfire-mapgen DESTINATION bin COMPONENT cragfire-server)
cragfire_dist_man(cragfire-mapgen cragfire-server)
# The list service may be defined by a fragment included after this one: look at the end.
function(cragfire_dist_list)
  if(TARGET cragfire-list)
    install(TARGETS cragfire-list DESTINATION bin COMPONENT cragfire-server)
    cragfire_dist_man(cragfire-list cragfire-server)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL cragfire_dist_list)

# The Debian packages. Their dependencies are those dpkg-shlibdeps finds for the programs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cragfire)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${CRAGFIRE_MAINTAINER}")
if(NOT CRAGFIRE_HOMEPAGE MATCHES "\\.invalid/")
  set(CPACK_PACKAGE_HOMEPAGE_URL "${CRAGFIRE_HOMEPAGE}")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cragfire cragfire-server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_CRAGFIRE_PACKAGE_NAME cragfire)
set(CPACK_DEBIAN_CRAGFIRE_PACKAGE_SUGGESTS cragfire-server)
set(CPACK_DEBIAN_CRAGFIRE_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-liberation")
set(CPACK_DEBIAN_CRAGFIRE_DESCRIPTION "team-based first-person shooter in a destructible voxel world
Two teams dig, build and fight on a map of 512 x 512 columns, 64 blocks high,
playing capture the flag or territory control. Whatever loses its hold on the
ground falls and breaks up.

This package holds the game with its pictures, models and sounds; it joins
servers on the local network, on a public server list or by a cgf:// link.")
set(CPACK_DEBIAN_CRAGFIRE-SERVER_PACKAGE_NAME cragfire-server)
set(CPACK_DEBIAN_CRAGFIRE-SERVER_PACKAGE_SECTION games)
set(CPACK_DEBIAN_CRAGFIRE-SERVER_PACKAGE_CONTROL_EXTRA ${CRAGFIRE_DIST_DIR}/debian/cragfire-server/postinst
  ${CRAGFIRE_DIST_DIR}/debian/cragfire-server/prerm ${CRAGFIRE_DIST_DIR}/debian/cragfire-server/postrm)
set(CPACK_DEBIAN_CRAGFIRE-SERVER_DESCRIPTION "dedicated server of the voxel shooter Cragfire
The game server generates a map or loads one, plays capture the flag or
territory control and checks what every client reports. It comes with the map
generator, the server list service, a systemd unit running one server per
config file (not enabled on installation) and a sample config file.")
include(CPack)

# The sanitizer builds build the unit tests alone: these need the installable programs.
if(CRAGFIRE_TESTS AND NOT CRAGFIRE_SANITIZE)
  # Every program answers --version with the project version.
  set(programs "")
  foreach(target cragfire cragfire-server cragfire-mapgen)
    if(TARGET ${target})
      list(APPEND programs "${target}=$<TARGET_FILE:${target}>")
    endif()
  endforeach()
  add_test(NAME dist_version COMMAND sh ${CMAKE_SOURCE_DIR}/tests/dist/version.sh ${PROJECT_VERSION} ${programs})
  set_tests_properties(dist_version PROPERTIES LABELS unit TIMEOUT 60)
  function(cragfire_dist_version_list)
    if(TARGET cragfire-list)
      set_property(TEST dist_version APPEND PROPERTY ENVIRONMENT "CRAGFIRE_LIST_BIN=$<TARGET_FILE:cragfire-list>")
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL cragfire_dist_version_list)

  # An installation into a temporary prefix, checked by the tools of the desktop, AppStream,
  # man and systemd.
  if(CRAGFIRE_CLIENT)
    add_test(NAME dist_validate COMMAND sh ${CMAKE_SOURCE_DIR}/tests/dist/validate.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(dist_validate PROPERTIES LABELS unit TIMEOUT 120)
    add_test(NAME dist_launcher COMMAND sh ${CMAKE_SOURCE_DIR}/tests/dist/launcher.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(dist_launcher PROPERTIES LABELS unit TIMEOUT 60)
    # Builds the packages, installs them into this machine's /usr, plays, removes them: root
    # only, and never beside other tests (scripts/test.sh runs it in a step of its own).
    add_test(NAME dist_package COMMAND sh ${CMAKE_SOURCE_DIR}/tests/dist/package.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(dist_package PROPERTIES LABELS package TIMEOUT 600 RUN_SERIAL ON
      SKIP_RETURN_CODE 77 ENVIRONMENT "${CRAGFIRE_GUI_ENV}")
  endif()
endif()
