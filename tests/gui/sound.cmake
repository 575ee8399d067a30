# The client's sound as heard: OpenAL Soft is configured through its environment to write what
# the client plays to a WAV file (or to find no device at all), on our server in the arena.
if(TARGET cragfire AND TARGET arena_map)
  add_executable(wav_levels ${CMAKE_CURRENT_LIST_DIR}/wav_levels.cpp)
  target_link_libraries(wav_levels PkgConfig::SNDFILE)
  foreach(case volume nodevice)
    cragfire_gui_test(gui_sound_${case} ${CMAKE_CURRENT_LIST_DIR}/sound.sh ${case})
    set_property(TEST gui_sound_${case} APPEND PROPERTY ENVIRONMENT
      "WAV_LEVELS=$<TARGET_FILE:wav_levels>"
      "ARENA_MAP=$<TARGET_FILE:arena_map>")
  endforeach()
endif()
