#pragma once
// What the scan of one document keeps while it reads: the tag being
// handled, the title being collected, the links written but not yet placed
// in the copy. Made by whoever processes the document and handed to every
// step of its scan; it lasts for that one document.
#include <array>
#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

struct FailedLinkIndex;

// The lower-case first letters of the words of a tag text: an attribute
// that starts with none of them is not in the tag, and the tag handler asks
// for some twenty per tag. Whatever changes the tag text sets known to false.
struct TagWordLetters {
  bool known = false;
  std::bitset<256> letters;
};

// A link that the current tag text (or style sheet text being built) holds
// to a document not yet stored: the value at pos (len bytes) and the whole
// attribute at attr_pos (attr_len bytes; 0 when only the value may change).
struct PendingLink {
  std::size_t pos = 0;
  std::size_t len = 0;
  std::size_t attr_pos = 0;
  std::size_t attr_len = 0;
  std::string new_file;
  std::string url;
};

struct DocumentScan {
  DocumentScan() { signature.fill(0xFF); }

  // Text of the tag being handled: the characters after its '<'.
  std::string tag_text;
  // The first letters of the words of tag_text.
  TagWordLetters tag_word_letters;
  // Title of the document while a <title> is open (at most 128 kept).
  std::string title_text;
  // Body offset from which no "-->" follows (-1: not known); spares
  // repeated look-aheads for unclosed comments.
  long no_comment_end_from = -1;
  // Links rewritten in the text being built, not yet written to the copy.
  std::vector<PendingLink> pending_links;
  // True while the document has its links indexed (ExpandFailedLinks, and
  // a local file is written).
  bool indexing_links = false;
  // The run's index the pending links enter (borrowed; set by
  // BeginLinkIndexing).
  FailedLinkIndex* link_index = nullptr;
  // First 32 bytes of a body that is not HTML, 0xFF past its end; read to
  // choose the media handler.
  std::array<unsigned char, 32> signature;
};
