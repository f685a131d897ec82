crawlmere_unit_tests(fuzz_regress_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_regress/parser_corpus_test.cpp
)
