# The marker scan on inputs that must scan in linear time (many markers, unclosed ones).
add_executable(bench_template_scan ${CMAKE_CURRENT_SOURCE_DIR}/TemplateScanBench.cpp)
target_include_directories(bench_template_scan PRIVATE ${CMAKE_SOURCE_DIR}/tests/Engine)
target_link_libraries(bench_template_scan PRIVATE calvendrix_core)
