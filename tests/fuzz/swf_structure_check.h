/*
 * Checks a rewritten Shockwave copy structurally, without sharing logic with the rewriter.
 * WalkCopy checks the fixed header, ReadTags splits the rest into tags, and CheckTagList sends
 * each tag by its code to the action, button or sprite checks. Those checks use ReadActions,
 * SkipButtonRecords and the MSB-first Bits reader. One Walk carries the shared state: its error
 * string, which stops further checks once set, and the GetURL actions collected in file order. A
 * sprite's inner tags are read as a nested list in which only action tags are checked.
 */
#pragma once
// An independent reader of rewritten Shockwave files, shared by the unit
// tests and the fuzz targets: it walks every tag, action list, button
// condition and nested sprite tag of a copy and reports the first length or
// offset that does not add up. It shares no code with the rewriter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace swfcheck {

// header_at is the first header byte and body_at the first body byte. long_form is set when the
// six-bit length was 63 and a 32-bit length followed.
struct Tag {
  unsigned code = 0;
  bool long_form = false;
  std::size_t header_at = 0;
  std::size_t body_at = 0;
  std::size_t length = 0;
};

// length_field and data are filled only for codes 0x80 and above; data holds exactly length_field
// bytes.
struct Action {
  unsigned code = 0;
  std::size_t length_field = 0;
  std::string data;
  // For GetURL: the two strings.
  std::string url;
  std::string target;
};

// Reads little-endian; the caller must make sure at and at + 1 both lie inside b.
inline unsigned U16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// Joins two little-endian halves, so bytes 01 02 03 04 read as 0x04030201.
inline std::uint32_t U32(const std::string& b, std::size_t at) {
  return U16(b, at) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

// Reads tags from [at, end); each must fit. Sets *error on the first fault.
inline std::vector<Tag> ReadTags(const std::string& b, std::size_t at, std::size_t end, std::string* error) {
  std::vector<Tag> tags;
  while (at < end) {
    if (end - at < 2) {
      *error = "tag header cut at " + std::to_string(at);
      return tags;
    }
    Tag tag;
    tag.header_at = at;
    // The word packs a ten-bit code above a six-bit length: bytes 03 03 give word 0x0303, code 12,
    // length 3.
    unsigned word = U16(b, at);
    tag.code = word >> 6;
    tag.length = word & 0x3F;
    at += 2;
    // 63 in the short field means the real length follows in four bytes. A long header carrying a
    // small length is accepted as it is.
    if (tag.length == 63) {
      if (end - at < 4) {
        *error = "long tag header cut at " + std::to_string(tag.header_at);
        return tags;
      }
      tag.long_form = true;
      tag.length = U32(b, at);
      at += 4;
    }
    tag.body_at = at;
    // Compared against end - at so that a huge 32-bit length cannot overflow at + length.
    if (tag.length > end - at) {
      *error = "tag " + std::to_string(tag.code) + " at " + std::to_string(tag.header_at) + " runs past its container";
      return tags;
    }
    at += tag.length;
    tags.push_back(tag);
    // An End tag must close its container. Anything after it is reported, while a list with no End
    // tag at all is accepted.
    if (tag.code == 0 && at != end) {
      *error = "bytes after an End tag at " + std::to_string(tag.header_at);
      return tags;
    }
  }
  return tags;
}

// Reads an action list from [at, end) up to its 0; returns the position
// after the 0, or end with *error set.
inline std::size_t ReadActions(const std::string& b, std::size_t at, std::size_t end, std::vector<Action>* actions,
                               std::string* error) {
  while (at < end) {
    Action action;
    action.code = static_cast<unsigned char>(b[at++]);
    // A zero code ends the list. Codes below 0x80 carry neither a length nor data.
    if (action.code == 0) return at;
    if (action.code >= 0x80) {
      // Fewer than two bytes left for the length ends the loop, so this is reported as a list
      // without its 0.
      if (end - at < 2) break;
      action.length_field = U16(b, at);
      at += 2;
      if (action.length_field > end - at) {
        *error = "action data runs past the list at " + std::to_string(at);
        return end;
      }
      action.data = b.substr(at, action.length_field);
      at += action.length_field;
      if (action.code == 0x83) {
        std::size_t first = action.data.find('\0');
        std::size_t second = first == std::string::npos ? first : action.data.find('\0', first + 1);
        // Both zeros must exist and the second must be the last byte. For "a\0b\0", first is 1 and
        // second is 3, giving url "a" and target "b". For "a\0b\0c\0" the check fails because
        // second + 1 is 4, not 6.
        if (second == std::string::npos || second + 1 != action.data.size()) {
          *error = "GetURL strings do not fill the action exactly";
          return end;
        }
        action.url = action.data.substr(0, first);
        action.target = action.data.substr(first + 1, second - first - 1);
      }
    }
    actions->push_back(action);
  }
  *error = "action list without its 0";
  return end;
}

// Bytes taken by a MATRIX or CXFORMWITHALPHA at bit level, starting at at.
class Bits {
 public:
  Bits(const std::string& b, std::size_t at, std::size_t end) : b_(b), at_(at), end_(end) {}
  // Takes n bits most significant first, crossing byte boundaries. It returns false once the range
  // is used up, leaving *v partial. Get(0, ...) succeeds with 0.
  bool Get(int n, std::uint32_t* v) {
    *v = 0;
    for (int i = 0; i < n; ++i) {
      if (bit_ == 0) {
        if (at_ >= end_) return false;
        byte_ = static_cast<unsigned char>(b_[at_++]);
        bit_ = 8;
      }
      --bit_;
      *v = (*v << 1) | ((byte_ >> bit_) & 1u);
    }
    return true;
  }
  // Gives the position after the last byte touched, so a partly used byte counts as taken.
  std::size_t Next() const { return at_; }

 private:
  const std::string& b_;
  std::size_t at_;
  std::size_t end_;
  unsigned byte_ = 0;
  int bit_ = 0;
};

// Two optional parts come first, each a flag bit and, when set, a five-bit width and two values of
// that width. The last part is always present.
inline bool SkipMatrix(const std::string& b, std::size_t* at, std::size_t end) {
  Bits bits(b, *at, end);
  std::uint32_t flag = 0, n = 0, v = 0;
  for (int part = 0; part < 2; ++part) {
    if (!bits.Get(1, &flag)) return false;
    if (flag && (!bits.Get(5, &n) || !bits.Get(static_cast<int>(n), &v) || !bits.Get(static_cast<int>(n), &v))) return false;
  }
  if (!bits.Get(5, &n) || !bits.Get(static_cast<int>(n), &v) || !bits.Get(static_cast<int>(n), &v)) return false;
  *at = bits.Next();
  return true;
}

inline bool SkipCxformWithAlpha(const std::string& b, std::size_t* at, std::size_t end) {
  Bits bits(b, *at, end);
  std::uint32_t add = 0, mult = 0, n = 0, v = 0;
  // Each set flag adds four values. With both flags set and n = 8, that is 6 + 64 = 70 bits, so
  // Next lands 9 bytes on.
  if (!bits.Get(1, &add) || !bits.Get(1, &mult) || !bits.Get(4, &n)) return false;
  for (int i = 0; i < 4 * static_cast<int>(add + mult); ++i) {
    if (!bits.Get(static_cast<int>(n), &v)) return false;
  }
  *at = bits.Next();
  return true;
}

// Button records up to their 0; returns the position after it.
inline std::size_t SkipButtonRecords(const std::string& b, std::size_t at, std::size_t end, bool with_cxform,
                                     std::string* error) {
  while (at < end) {
    unsigned flags = static_cast<unsigned char>(b[at++]);
    // A zero flags byte ends the records. Otherwise four fixed bytes precede the matrix.
    if (flags == 0) return at;
    if (end - at < 4) break;
    at += 4;
    if (!SkipMatrix(b, &at, end) || (with_cxform && !SkipCxformWithAlpha(b, &at, end))) break;
  }
  *error = "button records cut short";
  return end;
}

// Everything found in one copy: the GetURL actions in file order.
struct Walk {
  std::vector<Tag> tags;
  std::vector<Action> get_urls;
  std::string error;
};

inline void CheckActionTag(const std::string& b, const Tag& tag, Walk* walk) {
  std::vector<Action> actions;
  std::size_t end = tag.body_at + tag.length;
  std::size_t after = ReadActions(b, tag.body_at, end, &actions, &walk->error);
  // The action list must end exactly at the tag's end; trailing bytes are a fault.
  if (walk->error.empty() && after != end) walk->error = "DoAction body longer than its actions";
  for (const Action& a : actions) {
    if (a.code == 0x83) walk->get_urls.push_back(a);
  }
}

inline void CheckButton(const std::string& b, const Tag& tag, Walk* walk) {
  std::size_t end = tag.body_at + tag.length;
  if (tag.length < 2) return;  // an empty button comes from an empty input tag
  std::size_t at = SkipButtonRecords(b, tag.body_at + 2, end, false, &walk->error);
  if (!walk->error.empty()) return;
  std::vector<Action> actions;
  at = ReadActions(b, at, end, &actions, &walk->error);
  if (walk->error.empty() && at != end) walk->error = "DefineButton body longer than its parts";
  for (const Action& a : actions) {
    if (a.code == 0x83) walk->get_urls.push_back(a);
  }
}

inline void CheckButton2(const std::string& b, const Tag& tag, Walk* walk) {
  std::size_t end = tag.body_at + tag.length;
  if (tag.length < 3) return;
  if (tag.length < 5) {
    walk->error = "DefineButton2 without its action offset";
    return;
  }
  // The 16-bit action offset sits three bytes into the body, and the records start right after it.
  std::size_t field = tag.body_at + 3;
  std::size_t records_end = SkipButtonRecords(b, field + 2, end, true, &walk->error);
  if (!walk->error.empty()) return;
  unsigned offset = U16(b, field);
  // A zero offset means there are no conditions, so the records must fill the rest of the tag.
  if (offset == 0) {
    if (records_end != end) walk->error = "DefineButton2 has bytes after its records but no conditions";
    return;
  }
  // The offset counts from the offset field itself to the first condition.
  if (field + offset != records_end) {
    walk->error = "DefineButton2 action offset does not reach the first condition";
    return;
  }
  std::size_t at = records_end;
  for (;;) {
    // Each condition begins with a 16-bit size and two more bytes, then its action list.
    if (end - at < 4) {
      walk->error = "condition header cut";
      return;
    }
    unsigned size = U16(b, at);
    std::vector<Action> actions;
    std::size_t after = ReadActions(b, at + 4, end, &actions, &walk->error);
    if (!walk->error.empty()) return;
    for (const Action& a : actions) {
      if (a.code == 0x83) walk->get_urls.push_back(a);
    }
    // A zero size marks the last condition, whose actions must reach the tag's end.
    if (size == 0) {
      if (after != end) walk->error = "last condition does not end the tag";
      return;
    }
    // A non-zero size spans from this condition's start to the next one.
    if (at + size != after) {
      walk->error = "condition size does not reach the next condition";
      return;
    }
    at = after;
  }
}

inline void CheckTagList(const std::string& b, const std::vector<Tag>& tags, bool nested, Walk* walk) {
  for (const Tag& tag : tags) {
    if (!walk->error.empty()) return;
    // Nested lists skip everything but code 12, including code 39, so sprite nesting is checked
    // only one level deep.
    if (tag.code == 12) {
      CheckActionTag(b, tag, walk);
    } else if (nested) {
      continue;  // inside a sprite only DoAction is rewritten
    } else if (tag.code == 7) {
      CheckButton(b, tag, walk);
    } else if (tag.code == 34) {
      CheckButton2(b, tag, walk);
    } else if (tag.code == 39 && tag.length >= 4) {
      std::vector<Tag> inner = ReadTags(b, tag.body_at + 4, tag.body_at + tag.length, &walk->error);
      if (walk->error.empty()) CheckTagList(b, inner, true, walk);
    }
  }
}

// Walks a copy written by the rewriter: header, length field, frame RECT,
// tags, the final 0xFF. walk.error is empty when everything adds up.
inline Walk WalkCopy(const std::string& b) {
  Walk walk;
  // Nine bytes are needed so that the length field and byte 8 can be read.
  if (b.size() < 9 || b.compare(0, 3, "FWS") != 0) {
    walk.error = "no Shockwave header";
    return walk;
  }
  if (static_cast<unsigned char>(b.back()) != 0xFF) {
    walk.error = "copy does not end with 0xFF";
    return walk;
  }
  std::size_t end = b.size() - 1;
  // The length field must count every byte before the trailing 0xFF.
  if (U32(b, 4) != end) {
    walk.error = "file length field is not the length before the 0xFF";
    return walk;
  }
  // The top five bits give each field's width. For a width of 15 the four fields take (5 + 60 + 7)
  // / 8 = 9 bytes, and four more bytes follow, so tags start at 21.
  unsigned rect_bits = static_cast<unsigned char>(b[8]) >> 3;
  std::size_t tags_at = 8 + (5 + 4 * rect_bits + 7) / 8 + 4;
  if (tags_at > end) return walk;  // input ended inside the frame header: no tags
  walk.tags = ReadTags(b, tags_at, end, &walk.error);
  if (walk.error.empty()) CheckTagList(b, walk.tags, false, &walk);
  return walk;
}

}  // namespace swfcheck
