# Many small blocks on one sheet, with and without a sum under each, and 100,000
# formulas below a few blocks: build/bench/bench_sheet_blocks
add_executable(bench_sheet_blocks ${CMAKE_CURRENT_LIST_DIR}/SheetBlocksBench.cpp)
target_link_libraries(bench_sheet_blocks PRIVATE calvendrix_core)
target_include_directories(bench_sheet_blocks PRIVATE ${CMAKE_SOURCE_DIR}/tests/Engine)
