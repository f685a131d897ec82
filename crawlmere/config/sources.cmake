list(APPEND CRAWLMERE_SOURCES
  crawlmere/config/config_files.cpp
  crawlmere/config/modern.cpp
  crawlmere/config/recovery.cpp
  crawlmere/config/settings.cpp
  crawlmere/config/validation.cpp
)
