/*
 * Rewrites a server-side image map while it is saved: each line is cut at its first zero byte,
 * stripped of its newline and classified. Region lines get their target admitted and replaced by
 * the admitted text, then are converted per MapType. Every line goes back out with a newline,
 * including a last line that lacked one.
 */
#include "crawlmere/html/image_map.h"

#include <string>

#include "crawlmere/base/session.h"
#include "crawlmere/base/settings.h"
#include "crawlmere/base/link_admission.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/html/html_state.h"
#include "crawlmere/html/html_text.h"
#include "crawlmere/base/log_sink.h"
#include "crawlmere/base/display.h"

int ProcessImageMap(UrlRecord* record, std::FILE* output) {
  DstrReserve(kDstrLine, 8192);
  for (;;) {
    std::string_view chunk = html_text::ReadChunk(record, kDstrLine, "\n");
    if (chunk.empty()) return 0;
    std::string line(chunk.substr(0, chunk.find('\0')));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    MapLineKind kind = ClassifyMapLine(line);
    if (kind == kMapLineHtml) {
      LogWrite(kLogBoth, "<BR><B>Invalid map type.  Server probably returned wrong error code.</B>\n");
      return 0;
    }
    if (kind != kMapLineCopy) {
      // CERN puts the URL last and NCSA second: "rect (1,2) (3,4) u" gives 4 - 1 = 3, and "rect u
      // 1,2 3,4" gives 1.
      int url_word = kind == kMapLineCern ? MapWordCount(line) - 1 : 1;
      std::string url(MapWord(line, url_word));
      (void)g_session->link_ops.admit(url.c_str(), kLinkMapTarget, kDstrMapResult, 0);
      const char* result = DstrText(kDstrMapResult);
      // An admission that left no text empties the target word but keeps the line.
      line = ReplaceMapWord(line, url_word, result != nullptr ? result : "");
      if (kind == kMapLineCern && g_settings.MapType == 1) line = CernToNcsa(line);
      if (kind == kMapLineNcsa && g_settings.MapType == 2) line = NcsaToCern(line);
      LogWriteEscaped(kLogLocal, "<PRE>%s</PRE>\n", line.c_str());
      ShowStatus(kDisplayMapLink, line.c_str());
      StatAdd(kStatUrlsFound, 1);
    }
    line += '\n';
    html_text::Write(output, line);
  }
}
