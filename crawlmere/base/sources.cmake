# The base of the stack: containers, the settings record, the clock and the
# statistics. Its own library, built with only itself and the platform in
# reach, so nothing here can include a layer above it.
set(CRAWLMERE_BASE_SOURCES
  crawlmere/base/clock.cpp
  crawlmere/base/containers_state.cpp
  crawlmere/base/dstr.cpp
  crawlmere/base/folded_key_index.cpp
  crawlmere/base/link_admission.cpp
  crawlmere/base/log_sink.cpp
  crawlmere/base/mirror_directories.cpp
  crawlmere/base/display.cpp
  crawlmere/base/fatal_exit.cpp
  crawlmere/base/named_table.cpp
  crawlmere/base/settings.cpp
  crawlmere/base/statistics.cpp
  crawlmere/base/tree_store.cpp
  crawlmere/base/update_schedule.cpp
)
