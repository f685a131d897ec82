crawlmere_unit_tests(net_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/net/chunked_reader_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/cookies_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/credentials_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/decoded_exchange_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/http_date_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/http_exchange_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/http_request_target_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/http_response_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kept_connections_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/rate_limits_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/resolver_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/response_decoder_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/spool_stream_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/validators_test.cpp)
target_compile_definitions(net_tests PRIVATE CRAWLMERE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The tests code their own gzip, deflate and brotli streams.
find_library(BROTLIENC_LIBRARY NAMES brotlienc REQUIRED)
target_link_libraries(net_tests PRIVATE ZLIB::ZLIB ${BROTLIENC_LIBRARY})

