#include "crawlmere/html/style_sheet.h"

#include "crawlmere/core/ascii.h"

namespace {

constexpr std::string_view kEntityQuotes[] = {"&quot;", "&#34;", "&#39;", "&apos;"};
constexpr std::size_t kNone = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Letters, digits, '-', '_' and every non-ASCII byte continue a CSS name, so
// "myurl(" is a function of its own and not url().
bool IsNameByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return ascii::IsAlnum(c) || c == '-' || c == '_' || u >= 0x80;
}

class Reader {
 public:
  Reader(std::string_view css, bool html_attribute, std::vector<StyleLink>* links)
      : css_(css), html_attribute_(html_attribute), links_(links) {}

  void Run() {
    std::size_t i = 0;
    const std::size_t n = css_.size();
    while (i < n) {
      const char c = css_[i];
      std::size_t next = i + 1;
      if (c == '/' && i + 1 < n && css_[i + 1] == '*') {
        next = SkipComment(i);
      } else if (c == '"' || c == '\'') {
        next = SkipString(i + 1, std::string_view(&css_[i], 1), nullptr);
      } else if (c == '@' && ascii::StartsWithNoCase(css_.substr(i + 1), "import") &&
                 (i + 7 >= n || !IsNameByte(css_[i + 7]))) {
        next = ReadImport(i + 7);
      } else if ((c == 'u' || c == 'U') && ascii::StartsWithNoCase(css_.substr(i), "url(") &&
                 (i == 0 || !IsNameByte(css_[i - 1]))) {
        next = ReadUrl(i + 4, false);
      }
      if (next == kNone) return;  // the rest is an unterminated comment, string or url()
      i = next;
    }
  }

 private:
  // Past the "*/" of the comment at i; kNone when it never closes.
  std::size_t SkipComment(std::size_t i) const {
    const std::size_t end = css_.find("*/", i + 2);
    return end == kNone ? kNone : end + 2;
  }

  // The quote at i (a character, or an entity in a style attribute), or
  // empty.
  std::string_view QuoteAt(std::size_t i) const {
    if (i >= css_.size()) return {};
    if (css_[i] == '"' || css_[i] == '\'') return css_.substr(i, 1);
    if (html_attribute_ && css_[i] == '&') {
      for (std::string_view entity : kEntityQuotes) {
        if (css_.substr(i, entity.size()) == entity) return entity;
      }
    }
    return {};
  }

  // Reads a string whose text starts at i and ends at quote; past the
  // closing quote, or kNone at the end of the text. A newline ends a string
  // without closing it (the string is then no reference: *end stays kNone).
  std::size_t SkipString(std::size_t i, std::string_view quote, std::size_t* end) const {
    if (end != nullptr) *end = kNone;
    const std::size_t n = css_.size();
    while (i < n) {
      const char c = css_[i];
      if (c == '\\') {
        i += 2;
      } else if (c == '\n' || c == '\r' || c == '\f') {
        return i;
      } else if (css_.compare(i, quote.size(), quote) == 0) {
        if (end != nullptr) *end = i;
        return i + quote.size();
      } else {
        ++i;
      }
    }
    return kNone;
  }

  std::size_t SkipBlanks(std::size_t i) const {
    while (i < css_.size() && IsBlank(css_[i])) ++i;
    return i;
  }

  // After "@import": blanks and comments, then a string or url().
  std::size_t ReadImport(std::size_t i) {
    for (;;) {
      i = SkipBlanks(i);
      if (i + 1 < css_.size() && css_[i] == '/' && css_[i + 1] == '*') {
        i = SkipComment(i);
        if (i == kNone) return kNone;
        continue;
      }
      break;
    }
    const std::string_view quote = QuoteAt(i);
    if (!quote.empty()) {
      std::size_t end = kNone;
      const std::size_t after = SkipString(i + quote.size(), quote, &end);
      if (after == kNone) return kNone;
      if (end != kNone) Add(i + quote.size(), end, true);
      return after;
    }
    if (ascii::StartsWithNoCase(css_.substr(i), "url(")) return ReadUrl(i + 4, true);
    return i;
  }

  // After "url(": a quoted or an unquoted URL, then ')'.
  std::size_t ReadUrl(std::size_t i, bool import) {
    const std::size_t n = css_.size();
    i = SkipBlanks(i);
    const std::string_view quote = QuoteAt(i);
    if (!quote.empty()) {
      std::size_t end = kNone;
      const std::size_t after = SkipString(i + quote.size(), quote, &end);
      if (after == kNone) return kNone;
      const std::size_t close = SkipBlanks(after);
      if (end != kNone && close < n && css_[close] == ')') {
        Add(i + quote.size(), end, import);
        return close + 1;
      }
      return after;
    }
    const std::size_t start = i;
    while (i < n && css_[i] != ')' && !IsBlank(css_[i]) && css_[i] != '"' && css_[i] != '\'' && css_[i] != '(') ++i;
    std::size_t end = i;
    i = SkipBlanks(i);
    if (i < n && css_[i] == ')') {
      Add(start, end, import);
      return i + 1;
    }
    // A bad url() runs to the next ')'.
    const std::size_t close = css_.find(')', i);
    return close == kNone ? kNone : close + 1;
  }

  void Add(std::size_t start, std::size_t end, bool import) {
    const std::string_view text = css_.substr(start, end - start);
    if (text.empty() || text[0] == '#' || ascii::StartsWithNoCase(text, "data:")) return;
    if (text.find('\\') != std::string_view::npos) return;
    bool blank_only = true;
    for (char c : text) blank_only = blank_only && IsBlank(c);
    if (blank_only) return;
    links_->push_back(StyleLink{start, end, import});
  }

  std::string_view css_;
  bool html_attribute_;
  std::vector<StyleLink>* links_;
};

}  // namespace

void FindStyleLinks(std::string_view css, bool html_attribute, std::vector<StyleLink>* links) {
  Reader(css, html_attribute, links).Run();
}
