# Stacked expanding blocks and an insertion in the middle of a sheet, at 10,000 and
# 100,000 rows: build/bench/bench_excel_expand
add_executable(bench_excel_expand ${CMAKE_CURRENT_LIST_DIR}/ExcelExpandBench.cpp)
target_link_libraries(bench_excel_expand PRIVATE calvendrix_core)
