crawlmere_unit_tests(config_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/config/config_files_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/config_keywords_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/config_line_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/manual_keywords_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/modern_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/recovery_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/settings_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/validation_test.cpp)
# The manual and the example configuration, checked against the keywords.
target_compile_definitions(config_tests PRIVATE CRAWLMERE_DOC_DIR="${PROJECT_SOURCE_DIR}/doc")
