# Inflate implementations (zlib, the zip library, ISA-L igzip, libdeflate, the package
# reader) on one entry of a package: build/bench/bench_inflate PACKAGE.xlsx [ENTRY]
add_executable(bench_inflate ${CMAKE_CURRENT_LIST_DIR}/InflateBench.cpp)
target_link_libraries(bench_inflate PRIVATE calvendrix_core)
