# Drag selection: 50 band moves over lists of 1,000 and 10,000 rows (offscreen Qt).
if(TARGET calvendrix_ui)
  add_executable(bench_dragselect ${CMAKE_CURRENT_SOURCE_DIR}/DragSelectBench.cpp)
  target_link_libraries(bench_dragselect PRIVATE calvendrix_ui)
endif()
