#pragma once
// The style-sheet reader: finds the references a style sheet makes to other
// files (url(...) values and @import rules) so that they can be followed and
// rewritten. Pure text functions: nothing is read, admitted or logged here.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One reference inside a style sheet: the URL text is sheet[start, end),
// without its quotes. import is true for an @import rule (by string or by
// url()), false for every other url() value.
struct StyleLink {
  std::size_t start = 0;
  std::size_t end = 0;
  bool import = false;
};

// Appends to links, in the order of the text, every reference of the style
// sheet css. Comments and strings that are not references are passed over;
// an unterminated comment, string or url() ends the search at its start, so
// its bytes are never taken for a link. References that hold a backslash
// escape, are empty, are data: URLs or name a place in the same document
// ("#id") are not listed: they are left as they are. With html_attribute set
// the text is the value of a style attribute, where a quote may also be
// written as the entity &quot; or &#39;.
void FindStyleLinks(std::string_view css, bool html_attribute, std::vector<StyleLink>* links);

// Receives a style sheet from StyleSheetReader as it is read: every byte of
// the sheet, in order, either as text or as the URL text of a reference.
class StyleSheetSink {
 public:
  virtual ~StyleSheetSink() = default;
  // Bytes to keep as they are. The view lasts for the call only.
  virtual void Text(std::string_view bytes) = 0;
  // The URL text of a reference (as FindStyleLinks lists it) that starts
  // offset bytes into the sheet. The view lasts for the call only.
  virtual void Link(std::size_t offset, std::string_view url, bool import) = 0;
  // A reference at offset whose URL text of length bytes ran past the
  // reader's limit (or was followed by more blanks than the limit before
  // its closing parenthesis), so it was not held: its bytes have already
  // gone to Text.
  virtual void LinkNotHeld(std::size_t offset, std::size_t length, bool import) = 0;
};

// Reads a style sheet handed over in pieces of any size, cut anywhere, and
// tells the sink what it holds exactly as FindStyleLinks reads the whole
// text. A reference is held until its end is known, at most limit bytes of
// its URL text and limit bytes after it; every other byte is passed on at
// once, so the memory used never grows with the sheet, only with limit.
// The sink is borrowed for the reader's life.
class StyleSheetReader {
 public:
  StyleSheetReader(bool html_attribute, std::size_t limit, StyleSheetSink* sink);
  StyleSheetReader(const StyleSheetReader&) = delete;
  StyleSheetReader& operator=(const StyleSheetReader&) = delete;

  // Reads the next piece of the sheet.
  void Read(std::string_view piece);
  // The sheet has ended: everything still held goes to the sink. The reader
  // is then spent.
  void Finish();

 private:
  enum class State : unsigned char {
    kNormal,          // between rules, declarations and values
    kComment,         // inside /* */
    kString,          // a string that is no reference
    kImportGap,       // after "@import": blanks and comments
    kUrlStart,        // after "url(": blanks, then a quote or the URL
    kRefString,       // the quoted URL text of a reference
    kUrlAfterString,  // after the closing quote of url("..."): blanks, ')'
    kUrlText,         // an unquoted URL text
    kUrlAfterText,    // after an unquoted URL text: blanks, ')'
    kBadUrl,          // a url() that is no reference, up to its ')'
  };
  enum class Hold : unsigned char {
    kNone,  // no reference is being read
    kHeld,  // its bytes are kept in buffer_ from its URL text on
    kLost,  // it ran past the limit: its bytes were passed on
  };

  void Run(bool at_end);
  void Step();
  void PassOn(std::size_t upto);
  void Release();
  int ByteBefore(std::size_t i) const;
  std::string_view QuoteAt(std::size_t i) const;
  void BeginReference(std::size_t i, std::string_view quote, bool url);
  void NoteUrlBytes(std::size_t from, std::size_t to);
  void CheckLimit();
  void EndReference();
  void DropReference();

  bool html_attribute_;
  std::size_t limit_;
  StyleSheetSink* sink_;
  std::string buffer_;        // bytes not yet passed on, from the sheet's offset base_
  std::size_t base_ = 0;      // offset in the sheet of buffer_[0]
  std::size_t next_ = 0;      // index in buffer_ of the next byte to read
  std::size_t passed_ = 0;    // index in buffer_ up to which bytes were passed on
  int before_ = -1;           // the byte before buffer_[0]; -1 at the sheet's start
  State state_ = State::kNormal;
  State after_comment_ = State::kNormal;  // where a comment returns to
  char string_quote_ = 0;                 // the quote that closes a kString
  std::string_view reference_quote_;      // the quote that closes a kRefString
  bool url_ = false;                      // the reference is a url() value
  bool import_ = false;                   // the reference is an @import
  Hold hold_ = Hold::kNone;
  std::size_t url_start_ = 0;  // sheet offset of the reference's URL text
  std::size_t url_end_ = 0;    // and of its end, once known
  bool escaped_ = false;       // the URL text holds a backslash
  bool blank_only_ = true;     // the URL text holds blanks only (or nothing)
  std::string prefix_;         // its first bytes, enough to know a data: URL
};
