# The .xlsx reader on inputs that must read in linear time (column records).
add_executable(bench_xlsx_reader ${CMAKE_CURRENT_SOURCE_DIR}/XlsxReaderBench.cpp)
target_link_libraries(bench_xlsx_reader PRIVATE calvendrix_core)
