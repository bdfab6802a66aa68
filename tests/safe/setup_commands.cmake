# The setup wizard's and the recovery's commands through the dispatcher.
add_executable(safe_setup_commands_tests
  recover_command_test.cpp
  setup_commands_test.cpp
)
target_include_directories(safe_setup_commands_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(safe_setup_commands_tests PRIVATE kelvaris_app kelvaris_protect kelvaris_safe kelvaris_warnings
  kelvaris_test_support GTest::gtest_main)
gtest_discover_tests(safe_setup_commands_tests DISCOVERY_TIMEOUT 60)
