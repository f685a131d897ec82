crawlmere_unit_tests(media_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/media/byte_reader_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/media/image_header_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/media/media_glue_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/media/swf_records_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/media/swf_rewriter_test.cpp
)

# The corpus replay links only the parsers it checks, as the fuzz targets do.
add_executable(media_corpus_tests ${CMAKE_CURRENT_SOURCE_DIR}/media/fuzz_corpus_test.cpp)
target_link_libraries(media_corpus_tests PRIVATE crawlmere_parsers GTest::gtest GTest::gtest_main)
gtest_discover_tests(media_corpus_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "CRAWLMERE_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
