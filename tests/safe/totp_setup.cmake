# Two-factor setup keys and their codes, the logins' small routines and the password generator.
add_executable(safe_totp_setup_tests
  generator_test.cpp
  login_code_test.cpp
  logins_test.cpp
  totp_setup_test.cpp
)
target_link_libraries(safe_totp_setup_tests PRIVATE kelvaris_safe kelvaris_warnings GTest::gtest_main)
gtest_discover_tests(safe_totp_setup_tests DISCOVERY_TIMEOUT 60)
