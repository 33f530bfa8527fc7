# Report template fill against libxlsxwriter: bash bench/excel_fill.sh (see there).
add_executable(bench_excel_fill ${CMAKE_CURRENT_LIST_DIR}/ExcelFillBench.cpp)
target_link_libraries(bench_excel_fill PRIVATE calvendrix_core)
