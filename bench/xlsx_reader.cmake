# The .xlsx reader on inputs that must read in linear time and in memory in proportion to
# the package (column records, sheets, shared strings, formats, cells).
add_executable(bench_xlsx_reader ${CMAKE_CURRENT_SOURCE_DIR}/XlsxReaderBench.cpp)
target_link_libraries(bench_xlsx_reader PRIVATE calvendrix_core)
