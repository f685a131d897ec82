crawlmere_unit_tests(html_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/html/file_processing_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/html/image_map_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/html/match_attribute_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/html/modern_links_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/html/scanner_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/html/style_sheet_test.cpp
)
