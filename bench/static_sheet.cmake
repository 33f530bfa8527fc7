# A report from a template with a 300,000-row static sheet:
# build/bench/bench_static_sheet make DIR, then build/bench/bench_static_sheet run DIR
add_executable(bench_static_sheet ${CMAKE_CURRENT_LIST_DIR}/StaticSheetBench.cpp)
target_link_libraries(bench_static_sheet PRIVATE calvendrix_core SQLite::SQLite3)
