# A short capture-the-flag round of two clients on the dedicated server in the staged arena
# (arena_map from the combat fragment): chat, intel pickup and capture announced on both, the
# score on the scoreboard, a shot, a grenade, a dig and a build. E2E_SCREENSHOTS=DIR keeps the
# screenshots of every step.
if(TARGET cragfire AND TARGET arena_map)
  cragfire_gui_test(gui_e2e ${CMAKE_CURRENT_LIST_DIR}/e2e.sh)
  set_property(TEST gui_e2e APPEND PROPERTY ENVIRONMENT
    "PNG_COUNT=$<TARGET_FILE:png_count>"
    "ARENA_MAP=$<TARGET_FILE:arena_map>")
  set_property(TEST gui_e2e PROPERTY TIMEOUT 300)
endif()
