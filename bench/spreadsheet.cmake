# Spreadsheet model: writing and reading back a million cells.
add_executable(bench_spreadsheet ${CMAKE_CURRENT_SOURCE_DIR}/SpreadsheetBench.cpp)
target_link_libraries(bench_spreadsheet PRIVATE calvendrix_core)
