#pragma once
// Program-wide state of the html layer; gathered in core/program_state.h.
#include <bitset>
#include <string>

struct UrlRecord;

// Text of the tag being handled: the characters after its '<'.
extern std::string g_tag_text;
// The lower-case first letters of the words of g_tag_text: an attribute
// that starts with none of them is not in the tag, and the tag handler asks
// for some twenty per tag. Whatever changes g_tag_text sets known to false.
struct TagWordLetters {
  bool known = false;
  std::bitset<256> letters;
};
extern TagWordLetters g_tag_word_letters;
// Title of the current document while a <title> is open (at most 128 kept).
extern std::string g_title_text;
// Body offset from which no "ismap" starts in the body read through
// `stream` (from -1: not looked for yet in the document being scanned).
struct IsmapLookahead {
  const void* stream = nullptr;
  long no_ismap_from = -1;
};
extern IsmapLookahead g_ismap_lookahead;
// Body offset from which no "-->" follows in the document being scanned (-1:
// not known); spares repeated look-aheads for unclosed comments.
extern long g_no_comment_end_from;
// First 32 bytes of the last non-HTML body, 0xFF past its end; read by the
// media handlers.
extern unsigned char g_signature_buffer[32];

// Temporary name of the local file being written; removed when the program
// ends before the file is complete. Empty when none.
extern std::string g_partial_file;

// Permissions a new local file gets (0666 less the umask); -1 until the
// first save reads the umask.
extern int g_new_file_mode;

// Puts every item above back to its start value.
void ResetHtmlState();
