# The byte-level readers and the SWF rewriter use nothing else of the
# program; the fuzz targets and the corpus replay test build them alone.
set(CRAWLMERE_MEDIA_BYTE_SOURCES
  crawlmere/media/byte_reader.cpp
  crawlmere/media/image_header.cpp
  crawlmere/media/swf_records.cpp
  crawlmere/media/swf_rewriter.cpp
)
# The media layer: its own library, built with only itself and the base
# below it in reach.
set(CRAWLMERE_MEDIA_SOURCES
  ${CRAWLMERE_MEDIA_BYTE_SOURCES}
  crawlmere/media/flash.cpp
  crawlmere/media/jpeg_gif.cpp
)
