# Backup export and import of 2,000 data sources, 5,000 data sets and 5,000 aliases,
# and of twice as many; prints the times and the ratios.
# Run: build/bench/bench_backup [data sources]
add_executable(bench_backup ${CMAKE_CURRENT_LIST_DIR}/BackupBench.cpp)
target_link_libraries(bench_backup PRIVATE calvendrix_core)
