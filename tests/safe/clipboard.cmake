# Copying a login's field to the clipboard and the clear that follows, through the dispatcher.
add_executable(safe_clipboard_tests
  clipboard_test.cpp
)
target_include_directories(safe_clipboard_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(safe_clipboard_tests PRIVATE kelvaris_app kelvaris_safe kelvaris_warnings kelvaris_test_support
  GTest::gtest_main)
gtest_discover_tests(safe_clipboard_tests DISCOVERY_TIMEOUT 60)
