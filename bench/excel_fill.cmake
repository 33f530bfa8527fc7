# Report template fill (open, insert 99,999 styled rows, 100,000 x 10 values, save):
# build/bench/bench_excel_fill; bench/excel_fill.sh runs it beside libxlsxwriter.
add_executable(bench_excel_fill ${CMAKE_CURRENT_LIST_DIR}/ExcelFillBench.cpp)
target_link_libraries(bench_excel_fill PRIVATE calvendrix_core)
