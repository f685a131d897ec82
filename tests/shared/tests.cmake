crawlmere_unit_tests(shared_tests ${CMAKE_CURRENT_SOURCE_DIR}/shared/base64_test.cpp)
