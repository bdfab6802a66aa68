# The Safe page's status and unlock commands through the program's command table.
add_executable(safe_status_commands_tests
  status_commands_test.cpp
  unlock_commands_test.cpp
)
target_include_directories(safe_status_commands_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(safe_status_commands_tests PRIVATE kelvaris_app kelvaris_safe kelvaris_face kelvaris_unlock
  kelvaris_warnings kelvaris_test_support GTest::gtest_main)
gtest_discover_tests(safe_status_commands_tests DISCOVERY_TIMEOUT 60)
