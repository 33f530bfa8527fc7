# Database tests: the SQLite ODBC driver stands in for the SQL Server and DuckDB drivers
# (registered in a private odbcinst.ini by the tests), and a fake Oracle client library
# answers the Oracle driver from fixed data.
set(CALVENDRIX_SQLITE_ODBC_DRIVER "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc/libsqlite3odbc.so")
if(TARGET test_database OR TARGET test_database_concurrency)
  add_library(fake_clntsh SHARED ${CMAKE_CURRENT_LIST_DIR}/FakeOci.cpp)
  set_target_properties(fake_clntsh PROPERTIES
    OUTPUT_NAME clntsh
    NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_oracle_home/lib)
endif()
foreach(target test_database test_database_concurrency)
  if(TARGET ${target})
    add_dependencies(${target} fake_clntsh)
    target_compile_definitions(${target} PRIVATE
      SQLITE_ODBC_DRIVER="${CALVENDRIX_SQLITE_ODBC_DRIVER}"
      FAKE_ORACLE_HOME="${CMAKE_CURRENT_BINARY_DIR}/fake_oracle_home")
  endif()
endforeach()
