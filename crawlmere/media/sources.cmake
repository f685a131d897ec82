list(APPEND CRAWLMERE_SOURCES
  crawlmere/media/byte_reader.cpp
  crawlmere/media/flash.cpp
  crawlmere/media/image_header.cpp
  crawlmere/media/jpeg_gif.cpp
  crawlmere/media/media_state.cpp
  crawlmere/media/swf_records.cpp
  crawlmere/media/swf_rewriter.cpp
)
