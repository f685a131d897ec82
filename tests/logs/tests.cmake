crawlmere_unit_tests(logs_tests ${CMAKE_CURRENT_SOURCE_DIR}/logs/log_channels_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/logs/crawl_report_test.cpp)
