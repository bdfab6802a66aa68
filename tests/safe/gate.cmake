# The Safe's gate tests.
# The authenticator (codes, names, enrolment, QR code, "gate.sealed") and the attempt throttle.
pkg_check_modules(TEST_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
add_executable(safe_gate_tests
  gate_file_test.cpp
  qr_test.cpp
  throttle_test.cpp
  totp_test.cpp
)
target_link_libraries(safe_gate_tests PRIVATE kelvaris_safe kelvaris_warnings kelvaris_test_support
  PkgConfig::TEST_QRENCODE GTest::gtest_main)
gtest_discover_tests(safe_gate_tests DISCOVERY_TIMEOUT 60)
