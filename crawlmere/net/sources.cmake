list(APPEND CRAWLMERE_SOURCES
  crawlmere/net/chunked_reader.cpp
  crawlmere/net/cookie_exchange.cpp
  crawlmere/net/cookies.cpp
  crawlmere/net/credentials.cpp
  crawlmere/net/fetch_ahead.cpp
  crawlmere/net/http2_requests.cpp
  crawlmere/net/host_lookup.cpp
  crawlmere/net/http_request.cpp
  crawlmere/net/http_response.cpp
  crawlmere/net/kept_connections.cpp
  crawlmere/net/net_state.cpp
  crawlmere/net/rate_limits.cpp
  crawlmere/net/resolver.cpp
  crawlmere/net/response_decoder.cpp
  crawlmere/net/spool_stream.cpp
  crawlmere/net/validators.cpp
)
