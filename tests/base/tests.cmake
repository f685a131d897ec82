# The base's tests link the base alone (and the platform below it), so they
# also show that it needs nothing above it; a test that needs a layer above
# belongs with that layer's tests.
add_executable(base_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/base/dstr_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/base/clock_reading_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/base/tree_store_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/base/folded_key_index_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/base_test_main.cpp)
target_link_libraries(base_tests PRIVATE crawlmere_base GTest::gtest)
target_include_directories(base_tests PRIVATE ${PROJECT_SOURCE_DIR})
gtest_discover_tests(base_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "CRAWLMERE_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
