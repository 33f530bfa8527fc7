# Database tests: the SQLite ODBC driver stands in for the SQL Server and DuckDB drivers
# (registered in a private odbcinst.ini by the tests), and a fake Oracle client library
# answers the Oracle driver from fixed data.
if(TARGET test_database)
  set(CALVENDRIX_SQLITE_ODBC_DRIVER "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc/libsqlite3odbc.so")
  add_library(fake_clntsh SHARED ${CMAKE_CURRENT_LIST_DIR}/FakeOci.cpp)
  set_target_properties(fake_clntsh PROPERTIES
    OUTPUT_NAME clntsh
    NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_oracle_home/lib)
  add_dependencies(test_database fake_clntsh)
  target_compile_definitions(test_database PRIVATE
    SQLITE_ODBC_DRIVER="${CALVENDRIX_SQLITE_ODBC_DRIVER}"
    FAKE_ORACLE_HOME="${CMAKE_CURRENT_BINARY_DIR}/fake_oracle_home")
endif()
