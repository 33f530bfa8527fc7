# Document templates: the statement letter's order row expanded to many rows from a
# SQLite data set. bench/doctemplate_compare.sh runs it beside docxtemplater.
add_executable(bench_doctemplate ${CMAKE_CURRENT_SOURCE_DIR}/DocTemplateBench.cpp)
target_include_directories(bench_doctemplate PRIVATE ${CMAKE_SOURCE_DIR}/tests/Engine)
target_compile_definitions(bench_doctemplate PRIVATE CALVENDRIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(bench_doctemplate PRIVATE calvendrix_core)
