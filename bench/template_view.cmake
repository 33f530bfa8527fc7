# A search keystroke on the templates page over 1,000 and 10,000 templates (offscreen Qt):
# QT_QPA_PLATFORM=offscreen build/bench/bench_template_view
if(TARGET calvendrix_ui)
  add_executable(bench_template_view ${CMAKE_CURRENT_LIST_DIR}/TemplateViewBench.cpp)
  target_link_libraries(bench_template_view PRIVATE calvendrix_ui)
endif()
