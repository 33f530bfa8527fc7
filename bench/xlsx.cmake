# The .xlsx writer and reader against libxlsxwriter and openpyxl: scripts/bench-xlsx.sh.
add_executable(bench_xlsx ${CMAKE_CURRENT_SOURCE_DIR}/XlsxBench.cpp)
target_link_libraries(bench_xlsx PRIVATE calvendrix_core)
