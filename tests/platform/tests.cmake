# The platform library is tested on its own: nothing else of the program is
# linked, so these tests also show that it needs nothing else.
add_executable(platform_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/content_decoder_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/fetch_ahead_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/posix_transport_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/server_pace_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/tls_transport_test.cpp)
find_library(BROTLIENC_LIBRARY NAMES brotlienc REQUIRED)
target_link_libraries(platform_tests PRIVATE crawlmere_platform GTest::gtest GTest::gtest_main ZLIB::ZLIB
  ${BROTLIENC_LIBRARY})
target_include_directories(platform_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(platform_tests PRIVATE CRAWLMERE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(platform_tests DISCOVERY_TIMEOUT 60)
