# Each fuzz target's entry point, built with a plain main that runs it over the
# target's seed folder (tests/fuzz/seeds/<Name>/): one CTest test per target, label
# "fuzz". The fuzzing itself (clang, libFuzzer) is scripts/fuzz.sh.
file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Fuzz*.cpp)
add_library(calvendrix_replay_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/ReplayMain.cpp)
foreach(src ${fuzz_sources})
  get_filename_component(name ${src} NAME_WE)
  add_executable(replay_${name} ${src} $<TARGET_OBJECTS:calvendrix_replay_main>)
  target_link_libraries(replay_${name} PRIVATE calvendrix_core)
  set(seeds ${CMAKE_CURRENT_LIST_DIR}/seeds/${name})
  if(EXISTS ${seeds})
    add_test(NAME FuzzReplay.${name} COMMAND replay_${name} ${seeds})
  else()
    add_test(NAME FuzzReplay.${name} COMMAND replay_${name})
  endif()
  set_tests_properties(FuzzReplay.${name} PROPERTIES LABELS fuzz)
endforeach()
