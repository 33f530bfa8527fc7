# The update tests' HTTPS service (certificates made with openssl, update_server.py),
# shared by the update, concurrency and form tests.
add_library(calvendrix_updatetestutil STATIC ${CMAKE_CURRENT_LIST_DIR}/UpdateTestServer.cpp)
target_include_directories(calvendrix_updatetestutil PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(calvendrix_updatetestutil PUBLIC calvendrix_testutil)
foreach(target test_update test_update_concurrency test_forms)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE calvendrix_updatetestutil)
  endif()
endforeach()
