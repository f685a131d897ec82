crawlmere_unit_tests(media_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/media/byte_reader_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/media/fuzz_corpus_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/media/image_header_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/media/media_glue_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/media/swf_records_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/media/swf_rewriter_test.cpp
)
