# The data-set editor's data preview over 1,000 and 1,000,000 rows (SQLite; PostgreSQL
# when the test servers' CALVENDRIX_TEST_PG_* are set).
add_executable(bench_preview ${CMAKE_CURRENT_LIST_DIR}/PreviewBench.cpp)
target_link_libraries(bench_preview PRIVATE calvendrix_core)
