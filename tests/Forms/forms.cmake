# The form tests' helpers, and the screenshot program that scripts/screenshots.sh runs
# under Xvfb.
if(TARGET test_forms)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_library(calvendrix_formstestutil STATIC ${CMAKE_CURRENT_LIST_DIR}/FormsTestUtil.cpp)
  target_include_directories(calvendrix_formstestutil PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(calvendrix_formstestutil PUBLIC calvendrix_testutil calvendrix_ui Qt6::Test)
  target_link_libraries(test_forms PRIVATE calvendrix_formstestutil)

  add_executable(forms_screenshots ${CMAKE_CURRENT_LIST_DIR}/Screenshots.cpp)
  target_link_libraries(forms_screenshots PRIVATE calvendrix_formstestutil)
  add_dependencies(forms_screenshots calvendrix_lang)
  # The screenshots are taken from the plain build only: a sanitizer tree builds the
  # program when asked for it.
  if(CALVENDRIX_SANITIZE)
    set_target_properties(forms_screenshots PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()
