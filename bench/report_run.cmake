# A whole report run from SQLite into a styled template, 100,000 and 1,000,000 rows:
# build/bench/bench_report_run [ROWS...]
add_executable(bench_report_run ${CMAKE_CURRENT_LIST_DIR}/ReportRunBench.cpp)
target_link_libraries(bench_report_run PRIVATE calvendrix_core SQLite::SQLite3)
