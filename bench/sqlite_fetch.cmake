# 100,000 rows x 10 columns from a SQLite file into a TDataSet, against the sqlite3 shell.
# Run: build/bench/bench_sqlite_fetch
add_executable(bench_sqlite_fetch ${CMAKE_CURRENT_LIST_DIR}/SQLiteFetchBench.cpp)
target_link_libraries(bench_sqlite_fetch PRIVATE calvendrix_core)
