list(APPEND CRAWLMERE_SOURCES
  crawlmere/core/admission.cpp
  crawlmere/core/clock.cpp
  crawlmere/core/containers_state.cpp
  crawlmere/core/core_state.cpp
  crawlmere/core/crawl_loop.cpp
  crawlmere/core/dstr.cpp
  crawlmere/core/folded_key_index.cpp
  crawlmere/core/named_table.cpp
  crawlmere/core/program_state.cpp
  crawlmere/core/run.cpp
  crawlmere/core/session.cpp
  crawlmere/core/signals.cpp
  crawlmere/core/statistics.cpp
  crawlmere/core/tree_store.cpp
  crawlmere/core/update_schedule.cpp
  crawlmere/core/work_queues.cpp
)
