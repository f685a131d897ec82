crawlmere_unit_tests(url_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/url/url_parser_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/url/request_target_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/url/local_names_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/url/restrictions_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/url/robots_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/url/robots_fetch_test.cpp
)
