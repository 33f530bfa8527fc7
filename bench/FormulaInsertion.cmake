# Row insertion into a sheet with formulas: build/bench/bench_formula_insertion
add_executable(bench_formula_insertion ${CMAKE_CURRENT_LIST_DIR}/FormulaInsertionBench.cpp)
target_link_libraries(bench_formula_insertion PRIVATE calvendrix_core)
