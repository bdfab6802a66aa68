# Frozen Safe files that every version must keep opening.
add_executable(safe_vectors_tests vectors_test.cpp)
target_compile_definitions(safe_vectors_tests PRIVATE KELVARIS_SAFE_VECTORS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/vectors")
target_link_libraries(safe_vectors_tests PRIVATE kelvaris_safe kelvaris_warnings kelvaris_test_support GTest::gtest_main)
gtest_discover_tests(safe_vectors_tests DISCOVERY_TIMEOUT 60)
