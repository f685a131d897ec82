list(APPEND CRAWLMERE_SOURCES
  crawlmere/logs/log_channels.cpp
)
