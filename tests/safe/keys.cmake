# The Safe's keys tests: the Unicode rules, the key hierarchy with the device key, the header
# "safe.json" and the password rules.
add_executable(safe_keys_tests
  header_test.cpp
  keyring_test.cpp
  keys_test.cpp
  strength_test.cpp
  unicode_test.cpp
)
pkg_check_modules(SAFE_KEYS_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(safe_keys_tests PRIVATE kelvaris_safe kelvaris_platform_linux kelvaris_warnings
  kelvaris_test_support PkgConfig::SAFE_KEYS_TEST_GIO GTest::gtest_main)
# The device key in a real keyring (Session*) runs in tests/contract/session_keyring.sh.
gtest_discover_tests(safe_keys_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-Session*")
add_test(NAME session_keyring_safe_device
  COMMAND ${PROJECT_SOURCE_DIR}/tests/contract/session_keyring.sh $<TARGET_FILE:safe_keys_tests>
          "SessionSafeDeviceKey.*")
set_tests_properties(session_keyring_safe_device PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
