# The platform library: the boundary to the outside world. It includes
# nothing else of the program, which the separate library enforces.
list(APPEND CRAWLMERE_PLATFORM_SOURCES
  crawlmere/platform/tls_transport.cpp
)
