list(APPEND CRAWLMERE_SOURCES
  crawlmere/tui/tui_state.cpp
  crawlmere/tui/terminal.cpp
  crawlmere/tui/plain_output.cpp
  crawlmere/tui/line_editor.cpp
  crawlmere/tui/key_commands.cpp
)
