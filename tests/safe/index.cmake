# The Safe's index, its errors, and the items and blobs.
add_executable(safe_index_tests
  error_test.cpp
  index_json_test.cpp
  index_store_test.cpp
  items_test.cpp
)
target_link_libraries(safe_index_tests PRIVATE kelvaris_safe kelvaris_warnings kelvaris_test_support
  GTest::gtest_main)
gtest_discover_tests(safe_index_tests DISCOVERY_TIMEOUT 60)
