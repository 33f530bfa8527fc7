# A stand-in client library with missing entry points, for the MySQL and PostgreSQL
# driver tests.
add_library(calvendrix_fake_clientlib SHARED ${CMAKE_CURRENT_LIST_DIR}/FakeClientLib.c)
set_target_properties(calvendrix_fake_clientlib PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fakelib)
if(TARGET test_database)
  add_dependencies(test_database calvendrix_fake_clientlib)
  target_compile_definitions(test_database PRIVATE
    CALVENDRIX_FAKE_CLIENTLIB="$<TARGET_FILE:calvendrix_fake_clientlib>")
endif()
