# The Safe's setup tests: the pending setup and its sealing, the recovery kit with its two
# commands, and the recovery.
add_executable(safe_setup_tests
  kit_commands_test.cpp
  kit_test.cpp
  recover_test.cpp
  seal_test.cpp
)
target_include_directories(safe_setup_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(safe_setup_tests PRIVATE kelvaris_app kelvaris_safe kelvaris_warnings kelvaris_test_support
  GTest::gtest_main)
gtest_discover_tests(safe_setup_tests DISCOVERY_TIMEOUT 60)
