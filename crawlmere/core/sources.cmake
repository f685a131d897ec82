list(APPEND CRAWLMERE_SOURCES
  crawlmere/core/admission.cpp
  crawlmere/core/core_state.cpp
  crawlmere/core/crawl_loop.cpp
  crawlmere/core/document_report.cpp
  crawlmere/core/program_state.cpp
  crawlmere/core/run.cpp
  crawlmere/core/session.cpp
  crawlmere/core/signals.cpp
  crawlmere/core/sitemap_fetch.cpp
  crawlmere/core/sitemap_links.cpp
  crawlmere/core/work_queues.cpp
)
