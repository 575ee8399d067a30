# The list service: game servers register with it, browsers read its list. Its rules form a
# library (tests, fuzz targets and the benchmark link it); the program is thin.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(MAXMINDDB REQUIRED IMPORTED_TARGET libmaxminddb)
pkg_check_modules(LIST_CJSON REQUIRED IMPORTED_TARGET libcjson)

add_library(cragfire_listsvc STATIC
  list/list_config.cpp list/list_registry.cpp list/list_redis.cpp list/list_service.cpp list/list_store.cpp)
target_include_directories(cragfire_listsvc PUBLIC list)
target_link_libraries(cragfire_listsvc PUBLIC cragfire_common PkgConfig::HTTPLIB PkgConfig::HIREDIS
  PkgConfig::MAXMINDDB PkgConfig::LIST_CJSON PkgConfig::INIH Threads::Threads)

add_executable(cragfire-list list/list_main.cpp)
target_link_libraries(cragfire-list cragfire_listsvc)

if(CRAGFIRE_TESTS)
  add_test(NAME list_systemd_units COMMAND sh ${CMAKE_SOURCE_DIR}/tests/list_systemd.sh ${CMAKE_SOURCE_DIR}
    $<TARGET_FILE:cragfire-list>)
  set_tests_properties(list_systemd_units PROPERTIES LABELS unit SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()
