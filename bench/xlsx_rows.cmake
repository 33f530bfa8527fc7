# The .xlsx writer on sheets whose few rows lie far apart (cells at the sheet's last
# row, footers under small reports, sparse cells).
add_executable(bench_xlsx_rows ${CMAKE_CURRENT_SOURCE_DIR}/XlsxRowsBench.cpp)
target_link_libraries(bench_xlsx_rows PRIVATE calvendrix_core)
