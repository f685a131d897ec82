list(APPEND CRAWLMERE_SOURCES
  crawlmere/url/url_record.cpp
  crawlmere/url/url_state.cpp
  crawlmere/url/url_parser.cpp
  crawlmere/url/request_target.cpp
  crawlmere/url/local_names.cpp
  crawlmere/url/restrictions.cpp
  crawlmere/url/robots.cpp
  crawlmere/url/robots_rfc.cpp
  crawlmere/url/sitemap.cpp
)
