# The map-line text functions use nothing else of the program; the fuzz
# target and the corpus replay test build them alone.
set(CRAWLMERE_MAP_LINE_SOURCES
  crawlmere/html/map_lines.cpp
)
# The style-sheet reader likewise stands alone.
set(CRAWLMERE_STYLE_SHEET_SOURCES
  crawlmere/html/style_sheet.cpp
)
list(APPEND CRAWLMERE_SOURCES
  ${CRAWLMERE_MAP_LINE_SOURCES}
  ${CRAWLMERE_STYLE_SHEET_SOURCES}
  crawlmere/html/failed_links.cpp
  crawlmere/html/file_processing.cpp
  crawlmere/html/html_state.cpp
  crawlmere/html/image_map.cpp
  crawlmere/html/modern_links.cpp
  crawlmere/html/requisites.cpp
  crawlmere/html/scanner.cpp
  crawlmere/html/tag_handler.cpp
)
