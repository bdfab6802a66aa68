# The Safe's page commands over its contents: the list and its search, renaming and deleting
# items, the logins and the password generator, through the dispatcher on an open Safe.
add_executable(safe_content_commands_tests
  content_commands_test.cpp
  login_commands_test.cpp
)
target_include_directories(safe_content_commands_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(safe_content_commands_tests PRIVATE kelvaris_app kelvaris_safe kelvaris_shell kelvaris_warnings
  kelvaris_test_support GTest::gtest_main)
gtest_discover_tests(safe_content_commands_tests DISCOVERY_TIMEOUT 60)
