/*
 * Connects the Flash rewriter to the crawler. Admission, status display and logging are bound as
 * hooks, and the borrowed streams are wrapped in a reader and a writer. When nothing was
 * rewritten, the body is wound back so that the caller can copy it unchanged.
 */
#include "crawlmere/media/flash.h"

#include "crawlmere/base/settings.h"
#include "crawlmere/base/link_admission.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/media/byte_reader.h"
#include "crawlmere/media/media_state.h"
#include "crawlmere/media/swf_rewriter.h"
#include "crawlmere/base/display.h"

int RewriteFlash(MediaState* media, std::FILE* body, std::FILE* output) {
  if (body == nullptr) return 0;
  long start = std::ftell(body);
  FlashHooks hooks;
  // The admission call's return value is ignored; the replacement text is read from
  // kDstrFlashResult afterwards, and a null result becomes an empty string.
  hooks.admit = [](const std::string& url) {
    (void)AdmitLink(url.c_str(), kLinkHypertext, kDstrFlashResult, 0);
    const char* result = DstrText(kDstrFlashResult);
    return std::string(result != nullptr ? result : "");
  };
  hooks.show_link = [](const std::string& url) { ShowStatus(kDisplayLink, url.c_str()); };
  hooks.log = [](const std::string& line) { LogWrite(kLogBoth, "%s", line.c_str()); };
  FlashOptions options;
  options.modify_links = g_settings.ModifySWF;
  options.version_notice_shown = &media->flash_version_notice_shown;

  ByteReader in(body);
  ByteWriter out(output);
  int written = RewriteSwf(in, out, options, hooks, nullptr);
  // RewriteSwf has already consumed at least the header bytes, so a 0 result needs this rewind;
  // when ftell failed (start below 0) the body stays wherever reading stopped.
  if (written == 0 && start >= 0) std::fseek(body, start, SEEK_SET);
  return written;
}
