# The Safe's session tests: closing, the status snapshot, and the answer check that opens it.
add_executable(safe_session_tests
  session_test.cpp
  unlock_test.cpp
)
target_link_libraries(safe_session_tests PRIVATE kelvaris_safe kelvaris_warnings kelvaris_test_support
  GTest::gtest_main)
gtest_discover_tests(safe_session_tests DISCOVERY_TIMEOUT 60)
