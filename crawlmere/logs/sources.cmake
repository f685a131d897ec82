list(APPEND CRAWLMERE_SOURCES
  crawlmere/logs/log_channels.cpp
  crawlmere/logs/crawl_report.cpp
  crawlmere/logs/crawl_report_page.cpp
  crawlmere/logs/run_summary.cpp
)
