# Deflate implementations (zlib, libdeflate, ISA-L igzip) on a report's sheet text:
# build/bench/bench_deflate REPORT.xlsx
# (libdeflate comes with the core, which deflates sheet parts with it.)
pkg_check_modules(LIBISAL IMPORTED_TARGET libisal)
if(LIBISAL_FOUND)
  add_executable(bench_deflate ${CMAKE_CURRENT_LIST_DIR}/DeflateBench.cpp)
  target_link_libraries(bench_deflate PRIVATE calvendrix_core PkgConfig::LIBISAL)
endif()
