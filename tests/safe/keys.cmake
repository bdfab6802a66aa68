# The Safe's keys tests: the Unicode rules, the key hierarchy with the device key, the header
# "safe.json" and the password rules.
add_executable(safe_keys_tests
  header_test.cpp
  keys_test.cpp
  strength_test.cpp
  unicode_test.cpp
)
target_link_libraries(safe_keys_tests PRIVATE kelvaris_safe kelvaris_warnings kelvaris_test_support
  GTest::gtest_main)
gtest_discover_tests(safe_keys_tests DISCOVERY_TIMEOUT 60)
