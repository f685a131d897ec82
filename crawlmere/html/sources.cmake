list(APPEND CRAWLMERE_SOURCES
  crawlmere/html/file_processing.cpp
  crawlmere/html/html_state.cpp
  crawlmere/html/image_map.cpp
  crawlmere/html/scanner.cpp
  crawlmere/html/tag_handler.cpp
)
