# Marker language: FILTER and SORTBY over large tables, parsing many markers.
add_executable(bench_marker ${CMAKE_CURRENT_SOURCE_DIR}/MarkerBench.cpp)
target_link_libraries(bench_marker PRIVATE calvendrix_core)
