# The platform boundary: its own library, built with only its own headers in
# reach, so nothing here can include the rest of the program.
set(CRAWLMERE_PLATFORM_SOURCES
  crawlmere/platform/connection.cpp
  crawlmere/platform/content_decoder.cpp
  crawlmere/platform/curses_console.cpp
  crawlmere/platform/fetch_ahead.cpp
  crawlmere/platform/plain_console.cpp
  crawlmere/platform/posix_files.cpp
  crawlmere/platform/posix_io.cpp
  crawlmere/platform/posix_transport.cpp
  crawlmere/platform/public_suffix.cpp
  crawlmere/platform/server_pace.cpp
  crawlmere/platform/system_clock.cpp
  crawlmere/platform/system_resolver.cpp
  crawlmere/platform/tls_transport.cpp
)
