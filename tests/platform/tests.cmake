# The platform library alone: it links nothing else of the program.
add_executable(platform_tests ${CMAKE_CURRENT_SOURCE_DIR}/platform/posix_transport_test.cpp)
target_link_libraries(platform_tests PRIVATE crawlmere_platform GTest::gtest GTest::gtest_main)
gtest_discover_tests(platform_tests DISCOVERY_TIMEOUT 60)
