# Backup import of many small templates (2,000 and 20,000) and of one large template
# (30 MiB and 300 MiB): time, peak memory and the 10x ratios.
# Run: build/bench/bench_backup_templates [templates] [MiB]
add_executable(bench_backup_templates ${CMAKE_CURRENT_LIST_DIR}/BackupTemplatesBench.cpp)
target_link_libraries(bench_backup_templates PRIVATE calvendrix_core)
