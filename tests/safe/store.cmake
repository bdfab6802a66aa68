# The Safe's store tests.

# Opening the store (commit or roll back a re-set, the index set aside, orphans adopted) and the
# re-keying pass, on real folders.
add_executable(safe_store_tests
  store_test.cpp
)
target_include_directories(safe_store_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(safe_store_tests PRIVATE kelvaris_safe kelvaris_vault kelvaris_warnings kelvaris_test_support
  GTest::gtest_main)
gtest_discover_tests(safe_store_tests DISCOVERY_TIMEOUT 60)

# Saving the index, finishing a setup and a re-set, and the resumed pass, stopped at every disk
# step (killed, or a power cut), then opened again.
add_executable(safe_crash_tests
  crash_test.cpp
)
target_include_directories(safe_crash_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(safe_crash_tests PRIVATE kelvaris_safe kelvaris_vault kelvaris_warnings kelvaris_test_support
  GTest::gtest_main)
gtest_discover_tests(safe_crash_tests DISCOVERY_TIMEOUT 60)
