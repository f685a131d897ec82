list(APPEND CRAWLMERE_SOURCES crawlmere/url/url_record.cpp)
