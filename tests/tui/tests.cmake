crawlmere_unit_tests(tui_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/tui/terminal_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tui/plain_output_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tui/key_commands_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tui/line_editor_test.cpp)

# The terminal interface on a real pseudo-terminal, through a small driver.
add_executable(tui_pty_driver ${CMAKE_CURRENT_SOURCE_DIR}/tui/pty_driver.cpp)
target_link_libraries(tui_pty_driver PRIVATE crawlmere_lib)
add_test(NAME tui.terminal_pty
  COMMAND ${Python3_EXECUTABLE} -m unittest -v test_terminal_pty
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tui)
set_tests_properties(tui.terminal_pty PROPERTIES
  TIMEOUT 120
  ENVIRONMENT "TUI_DRIVER=$<TARGET_FILE:tui_pty_driver>;PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR}/support;PYTHONDONTWRITEBYTECODE=1")
