# The data-source page: a search keystroke over 2,000 and 20,000 data sources and a
# sorted refresh of 5,000 (offscreen Qt): QT_QPA_PLATFORM=offscreen build/bench/bench_list_pages
if(TARGET calvendrix_ui)
  add_executable(bench_list_pages ${CMAKE_CURRENT_LIST_DIR}/ListPagesBench.cpp)
  target_link_libraries(bench_list_pages PRIVATE calvendrix_ui)
endif()
