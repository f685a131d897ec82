/*
 * Re-encodes a version 1 to 3 SWF stream. The top-level function checks the 8-byte header,
 * re-encodes the frame rectangle, and copies the rest of the header. It then walks the tags:
 * DoAction, DefineButton, DefineButton2 and DefineSprite go through SwfRewriter, and every other
 * tag is copied. Each re-encoded tag is read under a ByteReader limit set to its announced length
 * and built in a memory writer, so its header can carry the new length. GetURL strings pass
 * through the admission hook. The run ends with a 0xFF mark and a patched file-length field at
 * offset 4.
 */
#include "crawlmere/media/swf_rewriter.h"

#include <algorithm>
#include <cstring>

#include "crawlmere/media/swf_records.h"

namespace {

enum SwfTagCode : std::uint16_t {
  kTagEnd = 0,
  kTagDefineButton = 7,
  kTagDoAction = 12,
  kTagDefineButton2 = 34,
  kTagDefineSprite = 39,
};

constexpr std::uint8_t kActionGetUrl = 0x83;
// Action codes from 0x80 upward carry a 16-bit length and that many data bytes; codes below have
// no data.
constexpr std::uint8_t kActionHasLength = 0x80;
// The short header holds the length in six bits; 63 means a 32-bit length follows, so short
// lengths run from 0 to 62.
constexpr std::uint32_t kShortLengthMax = 62;
constexpr std::uint32_t kLongLengthMark = 63;
constexpr int kFirstUnsupportedVersion = 4;
constexpr std::uint8_t kFileEndMark = 0xFF;

struct TagHeader {
  std::uint16_t code = 0;
  std::uint32_t length = 0;
  bool long_form = false;
};

// The code is in the top ten bits and the length in the low six: 0x0302 gives code 12 and length
// 2.
int ReadTagHeader(ByteReader& in, TagHeader* tag) {
  std::uint16_t word = 0;
  if (in.GetU16Le(&word) != 0) return -1;
  tag->code = static_cast<std::uint16_t>(word >> 6);
  tag->length = word & 0x3Fu;
  tag->long_form = false;
  if (tag->length == kLongLengthMark) {
    if (in.GetU32Le(&tag->length) != 0) return -1;
    tag->long_form = true;
  }
  return 0;
}

void WriteTagHeader(ByteWriter& out, std::uint16_t code, std::uint32_t length, bool long_form) {
  // The long form is kept whenever the input used it, and a length above 62 forces it.
  if (long_form || length > kShortLengthMax) {
    out.PutU16Le(static_cast<std::uint16_t>((code << 6) | kLongLengthMark));
    out.PutU32Le(length);
  } else {
    out.PutU16Le(static_cast<std::uint16_t>((code << 6) | length));
  }
}

// Writes the terminating zero as well, so each string takes size + 1 bytes.
void PutString(ByteWriter& out, const std::string& text) { out.PutBytes(text.c_str(), text.size() + 1); }

class SwfRewriter {
 public:
  SwfRewriter(ByteReader& in, const FlashOptions& options, const FlashHooks& hooks)
      : in_(in), options_(options), hooks_(hooks) {}

  // Copies a tag as its header announces. When the input ends early, the
  // length field is corrected to what was copied so the copy stays readable.
  std::uint32_t CopyTag(ByteWriter& out, const TagHeader& tag) {
    std::uint64_t header_at = out.Written();
    WriteTagHeader(out, tag.code, tag.length, tag.long_form);
    std::uint8_t chunk[4096];
    std::uint32_t copied = 0;
    while (copied < tag.length) {
      // The tag is copied in chunks of at most 4096 bytes; a short read ends the copy.
      std::size_t step = std::min<std::size_t>(sizeof chunk, tag.length - copied);
      std::size_t got = in_.GetBytes(chunk, step);
      out.PutBytes(chunk, got);
      copied += static_cast<std::uint32_t>(got);
      if (got < step) break;
    }
    if (copied < tag.length) {
      if (tag.long_form) {
        // The 32-bit length sits two bytes after the start of a long-form header.
        out.PatchU32Le(header_at + 2, copied);
      } else {
        // Here the length was at most 62, so copied, being smaller, still fits the six-bit field.
        out.PatchU16Le(header_at, static_cast<std::uint16_t>((tag.code << 6) | copied));
      }
    }
    return copied;
  }

  // Re-encodes a tag that can hold actions. Its body is read within the
  // length the header announces and built in memory until its new length is
  // known.
  void RewriteTag(ByteWriter& out, const TagHeader& tag) {
    // The returned limit is the enclosing one, for instance a sprite's; LimitTo keeps whichever
    // end comes first.
    std::uint64_t saved_limit = in_.LimitTo(tag.length);
    ByteWriter body;
    switch (tag.code) {
      case kTagDoAction:
        RewriteActionList(body);
        break;
      case kTagDefineButton:
        RewriteDefineButton(body);
        break;
      case kTagDefineButton2:
        RewriteDefineButton2(body);
        break;
      case kTagDefineSprite:
        RewriteDefineSprite(body);
        break;
      default:
        break;
    }
    // Bytes the structure did not account for are not carried over.
    (void)in_.Skip(UINT64_MAX);
    in_.RestoreLimit(saved_limit);
    // The body length is known only now, so the header is written after the body was built.
    WriteTagHeader(out, tag.code, static_cast<std::uint32_t>(body.Written()), tag.long_form);
    out.PutBytes(body.Bytes().data(), body.Bytes().size());
  }

 private:
  std::string ReadFlashString(bool admit) {
    std::string text;
    bool dropping = false;
    for (;;) {
      std::uint8_t c = 0;
      // A string ends at a zero byte or where input or limit ends.
      if (in_.GetU8(&c) != 0 || c == 0) break;
      if (dropping) continue;
      // A '$' and everything after it up to the terminator are dropped, as are characters beyond
      // kFlashStringMax.
      if (c == '$') {
        dropping = true;
      } else if (text.size() < kFlashStringMax) {
        text += static_cast<char>(c);
      }
    }
    if (admit) {
      // Without an admit hook the text stands as its own result.
      std::string result = hooks_.admit ? hooks_.admit(text) : text;
      if (options_.modify_links) {
        text = result.substr(0, kFlashReplacementMax);
        // A text must stay one string in the file.
        text = text.substr(0, std::strlen(text.c_str()));
      }
      // The text shown is the replacement when modify_links is set, and the text as read
      // otherwise.
      if (hooks_.show_link) hooks_.show_link(text);
    }
    return text;
  }

  void RewriteGetUrl(ByteWriter& out) {
    std::uint16_t old_length = 0;
    // With no length read, nothing is written, and the caller's position check ends the list.
    if (in_.GetU16Le(&old_length) != 0) return;
    // The strings are read within the action so that a wrong terminator
    // cannot swallow the actions that follow.
    std::uint64_t saved_limit = in_.LimitTo(old_length);
    std::string url = ReadFlashString(true);
    std::string target = ReadFlashString(false);
    (void)in_.Skip(UINT64_MAX);
    in_.RestoreLimit(saved_limit);
    out.PutU8(kActionGetUrl);
    // Both strings plus their two terminators: "a.html" with an empty target gives 6 + 0 + 2 = 8.
    out.PutU16Le(static_cast<std::uint16_t>(url.size() + target.size() + 2));
    PutString(out, url);
    PutString(out, target);
  }

  // Actions until the code 0, then the 0. An action cut short by the end of
  // the input is left out.
  void RewriteActionList(ByteWriter& out) {
    for (;;) {
      std::uint8_t code = 0;
      if (in_.GetU8(&code) != 0 || code == 0) break;
      if (code == kActionGetUrl) {
        std::uint64_t before = in_.Position();
        RewriteGetUrl(out);
        // Moving fewer than two bytes means the length field was not read, so the input has ended.
        if (in_.Position() - before < 2) break;
        continue;
      }
      if (code < kActionHasLength) {
        out.PutU8(code);
        continue;
      }
      std::uint16_t length = 0;
      if (in_.GetU16Le(&length) != 0) break;
      std::string data(length, '\0');
      // The whole data must arrive before anything is written; otherwise the action is dropped.
      if (in_.GetBytes(reinterpret_cast<std::uint8_t*>(data.data()), length) != length) break;
      out.PutU8(code);
      out.PutU16Le(length);
      out.PutBytes(data.data(), data.size());
    }
    // The terminator is written even when the input ended without one.
    out.PutU8(0);
  }

  // Button records until a zero flags byte, then the 0. A record cut short
  // by the end of the input is left out.
  void RewriteButtonRecords(ByteWriter& out, bool with_cxform) {
    for (;;) {
      std::uint8_t flags = 0;
      if (in_.GetU8(&flags) != 0 || flags == 0) break;
      std::uint16_t character = 0;
      std::uint16_t depth = 0;
      SwfMatrix matrix;
      SwfCxform cxform;
      if (in_.GetU16Le(&character) != 0 || in_.GetU16Le(&depth) != 0) break;
      if (ReadSwfMatrix(in_, &matrix) != 0) break;
      // Only DefineButton2 records carry a colour transform.
      if (with_cxform && ReadSwfCxformWithAlpha(in_, &cxform) != 0) break;
      // The record is written only after every field was read.
      out.PutU8(flags);
      out.PutU16Le(character);
      out.PutU16Le(depth);
      WriteSwfMatrix(out, matrix);
      if (with_cxform) WriteSwfCxformWithAlpha(out, cxform);
    }
    out.PutU8(0);
  }

  void RewriteDefineButton(ByteWriter& out) {
    std::uint16_t id = 0;
    if (in_.GetU16Le(&id) != 0) return;
    out.PutU16Le(id);
    RewriteButtonRecords(out, false);
    RewriteActionList(out);
  }

  // The action offset and each condition's size field count from the field
  // itself to the next condition; they are recomputed as the conditions are
  // written, the last condition keeping 0.
  void RewriteDefineButton2(ByteWriter& out) {
    std::uint16_t id = 0;
    std::uint8_t menu = 0;
    if (in_.GetU16Le(&id) != 0 || in_.GetU8(&menu) != 0) return;
    out.PutU16Le(id);
    out.PutU8(menu);
    std::uint16_t next = 0;
    (void)in_.GetU16Le(&next);
    // A placeholder is written now and patched once the next condition's start is known.
    std::uint64_t pending_field = out.Written();
    out.PutU16Le(0);
    RewriteButtonRecords(out, true);
    while (next != 0) {
      std::uint16_t size = 0;
      std::uint16_t condition = 0;
      if (in_.GetU16Le(&size) != 0 || in_.GetU16Le(&condition) != 0) break;
      // The distance is counted from the pending field to where the next condition begins: a field
      // at 3 with records ending at 40 gives 37.
      std::uint64_t distance = out.Written() - pending_field;
      // An offset field holds 16 bits; a condition that would lie farther
      // away is dropped with the rest, and the one before stays the last.
      if (distance > 0xFFFF) break;
      ByteWriter actions;
      RewriteActionList(actions);
      // The previous field now points at this condition, and this condition's size field becomes
      // the pending one.
      out.PatchU16Le(pending_field, static_cast<std::uint16_t>(distance));
      pending_field = out.Written();
      out.PutU16Le(0);
      out.PutU16Le(condition);
      out.PutBytes(actions.Bytes().data(), actions.Bytes().size());
      // A nonzero size read from the input means another condition follows.
      next = size;
    }
  }

  void RewriteDefineSprite(ByteWriter& out) {
    std::uint16_t id = 0;
    std::uint16_t frames = 0;
    if (in_.GetU16Le(&id) != 0) return;
    out.PutU16Le(id);
    if (in_.GetU16Le(&frames) != 0) return;
    out.PutU16Le(frames);
    for (;;) {
      TagHeader tag;
      if (ReadTagHeader(in_, &tag) != 0) break;
      // Nested tags are read within the sprite's own limit; among them only DoAction is
      // re-encoded.
      if (tag.code == kTagDoAction) {
        RewriteTag(out, tag);
      } else {
        CopyTag(out, tag);
      }
      // The end tag is copied before the loop stops.
      if (tag.code == kTagEnd) break;
    }
  }

  ByteReader& in_;
  const FlashOptions& options_;
  const FlashHooks& hooks_;
};

void Log(const FlashHooks& hooks, const std::string& line) {
  if (hooks.log) hooks.log(line);
}

bool IsRewrittenTag(std::uint16_t code) {
  return code == kTagDoAction || code == kTagDefineButton || code == kTagDefineButton2 || code == kTagDefineSprite;
}

}  // namespace

int RewriteSwf(ByteReader& in, ByteWriter& out, const FlashOptions& options, const FlashHooks& hooks,
               FlashRewriteInfo* info) {
  std::uint8_t header[8];
  // The eight bytes are "FWS", the version, and a 32-bit little-endian file length.
  if (in.GetBytes(header, sizeof header) != sizeof header || std::memcmp(header, "FWS", 3) != 0) {
    Log(hooks, "<font color=RED>Invalid Shockwave file</font><br>");
    return 0;
  }
  std::uint32_t file_length = static_cast<std::uint32_t>(header[4]) | (static_cast<std::uint32_t>(header[5]) << 8) |
                              (static_cast<std::uint32_t>(header[6]) << 16) |
                              (static_cast<std::uint32_t>(header[7]) << 24);
  Log(hooks, "File type: Shockwave Flash version " + std::to_string(header[3]) + ".0<br>\n");
  if (header[3] >= kFirstUnsupportedVersion) {
    if (!*options.version_notice_shown) {
      *options.version_notice_shown = true;
      Log(hooks,
          "Warning: Only Shockwave Flash versions 1, 2, and 3 are supported by Crawlmere.  This animation may not "
          "function properly if it accesses other URLs.<br>\n");
    }
    // Nothing has been written yet, so the caller can still copy the body unchanged.
    return 0;
  }

  out.PutBytes(header, sizeof header);
  SwfRect frame;
  (void)ReadSwfRect(in, &frame);
  WriteSwfRect(out, frame);
  std::uint8_t rate_and_count[4];
  // Only the frame-rate and frame-count bytes that arrived are copied.
  out.PutBytes(rate_and_count, in.GetBytes(rate_and_count, sizeof rate_and_count));

  SwfRewriter rewriter(in, options, hooks);
  for (;;) {
    TagHeader tag;
    // Input that ends without an end tag ends the walk here, and the output is still closed.
    if (ReadTagHeader(in, &tag) != 0) break;
    if (IsRewrittenTag(tag.code)) {
      rewriter.RewriteTag(out, tag);
      continue;
    }
    std::uint32_t copied = rewriter.CopyTag(out, tag);
    if (tag.code != kTagEnd) continue;
    // reached_end is false when the end tag itself was cut short.
    if (info != nullptr) info->reached_end = copied == tag.length;
    // Bytes after the end tag up to the announced length are counted in the log, not copied.
    if (in.Position() < file_length) {
      Log(hooks, "<br>Omitting " + std::to_string(file_length - in.Position()) + " extra bytes\n");
    }
    break;
  }

  std::uint64_t length_before_mark = out.Written();
  out.PutU8(kFileEndMark);
  // The file-length field is set to the output length before the 0xFF mark, excluding it.
  out.PatchU32Le(4, static_cast<std::uint32_t>(length_before_mark));
  return 1;
}
