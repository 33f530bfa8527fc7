# Text templates: many lines of one-value markers, and one line of a marker of many
# records, from a SQLite data set.
add_executable(bench_text_lines ${CMAKE_CURRENT_SOURCE_DIR}/TextLinesBench.cpp)
target_include_directories(bench_text_lines PRIVATE ${CMAKE_SOURCE_DIR}/tests/Engine)
target_link_libraries(bench_text_lines PRIVATE calvendrix_core)
