#include "crawlmere/html/style_sheet.h"

#include <algorithm>
#include <limits>

#include "crawlmere/base/ascii.h"

using ascii::StartsWithNoCase;

namespace {

constexpr std::string_view kDoubleQuote = "\"";
constexpr std::string_view kSingleQuote = "'";
constexpr std::string_view kEntityQuotes[] = {"&quot;", "&#34;", "&#39;", "&apos;"};
// Bytes a step may need from the one it reads on: "@import" and the byte
// after it. Until the sheet ends, a step runs only with that many at hand.
constexpr std::size_t kLookAhead = 8;
// Bytes of a URL text that tell a data: URL.
constexpr std::size_t kPrefixBytes = 5;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool EndsString(char c) { return c == '\n' || c == '\r' || c == '\f'; }

// Letters, digits, '-', '_' and every non-ASCII byte continue a CSS name, so
// "myurl(" is a function of its own and not url().
bool IsNameByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return ascii::IsAlnum(c) || c == '-' || c == '_' || u >= 0x80;
}

// The whole-text reader's sink: the places of the references.
class LinkList final : public StyleSheetSink {
 public:
  explicit LinkList(std::vector<StyleLink>* links) : links_(links) {}
  void Text(std::string_view /*bytes*/) override {}
  void Link(std::size_t offset, std::string_view url, bool import) override {
    links_->push_back(StyleLink{offset, offset + url.size(), import});
  }
  void LinkNotHeld(std::size_t offset, std::size_t length, bool import) override {
    links_->push_back(StyleLink{offset, offset + length, import});
  }

 private:
  std::vector<StyleLink>* links_;
};

}  // namespace

void FindStyleLinks(std::string_view css, bool html_attribute, std::vector<StyleLink>* links) {
  LinkList list(links);
  StyleSheetReader reader(html_attribute, std::numeric_limits<std::size_t>::max(), &list);
  reader.Read(css);
  reader.Finish();
}

StyleSheetReader::StyleSheetReader(bool html_attribute, std::size_t limit, StyleSheetSink* sink)
    : html_attribute_(html_attribute), limit_(limit), sink_(sink) {}

void StyleSheetReader::Read(std::string_view piece) {
  buffer_.append(piece.data(), piece.size());
  Run(false);
}

void StyleSheetReader::Finish() {
  Run(true);
  // A reference still open never closes: its bytes are text.
  hold_ = Hold::kNone;
  PassOn(buffer_.size());
  base_ += buffer_.size();
  buffer_.clear();
  next_ = 0;
  passed_ = 0;
}

void StyleSheetReader::Run(bool at_end) {
  while (next_ < buffer_.size() && (at_end || buffer_.size() - next_ >= kLookAhead)) Step();
  if (!at_end) Release();
}

// One step reads the byte at next_ (and looks at the few after it) and
// moves on, or changes state so that the next step reads it again.
void StyleSheetReader::Step() {
  const std::string_view text = buffer_;
  const std::size_t n = text.size();
  const std::size_t i = next_;
  const char c = text[i];
  switch (state_) {
    case State::kNormal:
      if (c == '/' && i + 1 < n && text[i + 1] == '*') {
        after_comment_ = State::kNormal;
        state_ = State::kComment;
        next_ = i + 2;
      } else if (c == '"' || c == '\'') {
        string_quote_ = c;
        state_ = State::kString;
        next_ = i + 1;
      } else if (c == '@' && StartsWithNoCase(text.substr(i + 1), "import") &&
                 (i + 7 >= n || !IsNameByte(text[i + 7]))) {
        state_ = State::kImportGap;
        next_ = i + 7;
      } else if ((c == 'u' || c == 'U') && StartsWithNoCase(text.substr(i), "url(") &&
                 (ByteBefore(i) < 0 || !IsNameByte(static_cast<char>(ByteBefore(i))))) {
        import_ = false;
        state_ = State::kUrlStart;
        next_ = i + 4;
      } else {
        next_ = i + 1;
      }
      return;
    case State::kComment:
      if (c == '*' && i + 1 < n && text[i + 1] == '/') {
        state_ = after_comment_;
        next_ = i + 2;
      } else {
        next_ = i + 1;
      }
      return;
    case State::kString:
      // A newline ends the string without closing it and is read again.
      if (c == '\\') {
        next_ = i + 2;
      } else if (EndsString(c)) {
        state_ = State::kNormal;
      } else {
        if (c == string_quote_) state_ = State::kNormal;
        next_ = i + 1;
      }
      return;
    case State::kImportGap: {
      const std::string_view quote = QuoteAt(i);
      if (IsBlank(c)) {
        next_ = i + 1;
      } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
        after_comment_ = State::kImportGap;
        state_ = State::kComment;
        next_ = i + 2;
      } else if (!quote.empty()) {
        import_ = true;
        BeginReference(i + quote.size(), quote, false);
      } else if (StartsWithNoCase(text.substr(i), "url(")) {
        import_ = true;
        state_ = State::kUrlStart;
        next_ = i + 4;
      } else {
        state_ = State::kNormal;
      }
      return;
    }
    case State::kUrlStart: {
      const std::string_view quote = QuoteAt(i);
      if (IsBlank(c)) {
        next_ = i + 1;
      } else {
        BeginReference(i + quote.size(), quote, true);
      }
      return;
    }
    case State::kRefString:
      if (c == '\\') {
        NoteUrlBytes(i, std::min(i + 2, n));
        next_ = i + 2;
        CheckLimit();
      } else if (EndsString(c)) {
        DropReference();
        state_ = State::kNormal;
      } else if (text.compare(i, reference_quote_.size(), reference_quote_) == 0) {
        url_end_ = base_ + i;
        next_ = i + reference_quote_.size();
        if (url_) {
          state_ = State::kUrlAfterString;
          CheckLimit();
        } else {
          EndReference();
          state_ = State::kNormal;
        }
      } else {
        NoteUrlBytes(i, i + 1);
        next_ = i + 1;
        CheckLimit();
      }
      return;
    case State::kUrlAfterString:
    case State::kUrlAfterText:
      if (IsBlank(c)) {
        next_ = i + 1;
        CheckLimit();
      } else if (c == ')') {
        EndReference();
        state_ = State::kNormal;
        next_ = i + 1;
      } else {
        // Not a reference: after a string the rest is read as usual, after
        // an unquoted URL it runs to the next ')'.
        DropReference();
        state_ = state_ == State::kUrlAfterString ? State::kNormal : State::kBadUrl;
      }
      return;
    case State::kUrlText:
      if (c == ')') {
        url_end_ = base_ + i;
        EndReference();
        state_ = State::kNormal;
        next_ = i + 1;
      } else if (IsBlank(c)) {
        url_end_ = base_ + i;
        state_ = State::kUrlAfterText;
        next_ = i + 1;
        CheckLimit();
      } else if (c == '"' || c == '\'' || c == '(') {
        DropReference();
        state_ = State::kBadUrl;
      } else {
        NoteUrlBytes(i, i + 1);
        next_ = i + 1;
        CheckLimit();
      }
      return;
    case State::kBadUrl:
      if (c == ')') state_ = State::kNormal;
      next_ = i + 1;
      return;
  }
}

int StyleSheetReader::ByteBefore(std::size_t i) const {
  return i > 0 ? static_cast<unsigned char>(buffer_[i - 1]) : before_;
}

// The quote at i (a character, or an entity in a style attribute), or
// empty. The view is of a constant, never of the buffer.
std::string_view StyleSheetReader::QuoteAt(std::size_t i) const {
  if (i >= buffer_.size()) return {};
  if (buffer_[i] == '"') return kDoubleQuote;
  if (buffer_[i] == '\'') return kSingleQuote;
  if (html_attribute_ && buffer_[i] == '&') {
    for (std::string_view entity : kEntityQuotes) {
      if (std::string_view(buffer_).substr(i, entity.size()) == entity) return entity;
    }
  }
  return {};
}

// The URL text of a reference starts at i: quoted when quote is not empty.
void StyleSheetReader::BeginReference(std::size_t i, std::string_view quote, bool url) {
  url_ = url;
  reference_quote_ = quote;
  hold_ = Hold::kHeld;
  url_start_ = base_ + i;
  escaped_ = false;
  blank_only_ = true;
  prefix_.clear();
  state_ = quote.empty() ? State::kUrlText : State::kRefString;
  next_ = i;
}

void StyleSheetReader::NoteUrlBytes(std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    const char c = buffer_[i];
    escaped_ = escaped_ || c == '\\';
    blank_only_ = blank_only_ && IsBlank(c);
    if (prefix_.size() < kPrefixBytes) prefix_.push_back(c);
  }
}

// A reference whose URL text, or what follows it before its end, has grown
// past the limit is no longer held.
void StyleSheetReader::CheckLimit() {
  if (hold_ != Hold::kHeld) return;
  const std::size_t at = base_ + next_;
  const bool in_text = state_ == State::kRefString || state_ == State::kUrlText;
  const std::size_t text_end = in_text ? at : url_end_;
  if (text_end - url_start_ > limit_ || at - text_end > limit_) hold_ = Hold::kLost;
}

// The reference ends at url_end_ and is one: it goes to the sink unless it
// is left as it stands (empty, blank, an escape, a data: URL, "#id").
void StyleSheetReader::EndReference() {
  const Hold hold = hold_;
  hold_ = Hold::kNone;
  if (escaped_ || blank_only_ || (!prefix_.empty() && prefix_[0] == '#') || StartsWithNoCase(prefix_, "data:")) return;
  const std::size_t length = url_end_ - url_start_;
  if (hold == Hold::kLost) {
    sink_->LinkNotHeld(url_start_, length, import_);
    return;
  }
  const std::size_t from = url_start_ - base_;
  PassOn(from);
  sink_->Link(url_start_, std::string_view(buffer_).substr(from, length), import_);
  passed_ = from + length;
}

void StyleSheetReader::DropReference() { hold_ = Hold::kNone; }

void StyleSheetReader::PassOn(std::size_t upto) {
  if (upto <= passed_) return;
  sink_->Text(std::string_view(buffer_).substr(passed_, upto - passed_));
  passed_ = upto;
}

// Passes on every byte that is no longer needed and drops it.
void StyleSheetReader::Release() {
  std::size_t keep = next_;
  if (hold_ == Hold::kHeld) keep = std::min(keep, url_start_ - base_);
  PassOn(keep);
  if (passed_ == 0) return;
  before_ = static_cast<unsigned char>(buffer_[passed_ - 1]);
  buffer_.erase(0, passed_);
  base_ += passed_;
  next_ -= passed_;
  passed_ = 0;
}
