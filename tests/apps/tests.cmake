crawlmere_unit_tests(apps_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/apps/applications_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/apps/command_template_test.cpp)
