list(APPEND CRAWLMERE_SOURCES
  crawlmere/apps/applications.cpp
  crawlmere/apps/apps_state.cpp
  crawlmere/apps/command_template.cpp
)
