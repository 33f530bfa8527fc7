# Each fuzz target's entry point, built with a plain main that runs it over the
# target's seeds (tests/fuzz/seeds/<Name>/) and over the inputs that once made it fail
# (tests/fuzz/regress/<Name>/, where the inputs scripts/fuzz.sh keeps go once the fault
# is mended): one CTest test per target, label "fuzz". The fuzzing itself (clang,
# libFuzzer) is scripts/fuzz.sh.
file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/Fuzz*.cpp)
add_library(calvendrix_replay_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/ReplayMain.cpp)
foreach(src ${fuzz_sources})
  get_filename_component(name ${src} NAME_WE)
  add_executable(replay_${name} ${src} $<TARGET_OBJECTS:calvendrix_replay_main>)
  target_link_libraries(replay_${name} PRIVATE calvendrix_core)
  # Listed file by file and looked at again at each build, so that an input added to
  # either folder is replayed without configuring again.
  file(GLOB inputs LIST_DIRECTORIES false CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/seeds/${name}/*
       ${CMAKE_CURRENT_LIST_DIR}/regress/${name}/*)
  add_test(NAME FuzzReplay.${name} COMMAND replay_${name} ${inputs})
  set_tests_properties(FuzzReplay.${name} PROPERTIES LABELS fuzz)
endforeach()
