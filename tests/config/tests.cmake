crawlmere_unit_tests(config_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/config/config_files_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/config_keywords_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/config_line_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/recovery_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/settings_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/config/validation_test.cpp)
