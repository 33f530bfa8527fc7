# The start-up tests that show a dialog answer it with the form tests' helpers.
if(TARGET test_app AND TARGET test_forms)
  target_link_libraries(test_app PRIVATE calvendrix_formstestutil)
endif()
