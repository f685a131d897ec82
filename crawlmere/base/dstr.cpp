/*
 * Keeps numbered dynamic strings: each key maps to one Dstr record in a red-black tree ordered by
 * Key, made empty on first use by any public function. Lookup serves a repeated key from the
 * last-lookup fields and keys 0 to 127 from a direct array, and every removal empties both through
 * ForgetLast. Buffers start zero-filled, grow in 64-byte steps and keep the terminator inside
 * MaxLen. A failed allocation of a new record ends the program, while a failed growth is reported
 * and leaves the string as it was.
 */
#include "crawlmere/base/dstr.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "crawlmere/base/containers_state.h"
#include "crawlmere/base/fatal_exit.h"

namespace {

constexpr int kInitialSize = 64;
constexpr int kGrowStep = 64;

int CompareDstrs(const void* a, const void* b) {
  int ka = static_cast<const Dstr*>(a)->Key;
  int kb = static_cast<const Dstr*>(b)->Key;
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

int CompareKeyToDstr(const void* key, const void* element) {
  int ka = *static_cast<const int*>(key);
  int kb = static_cast<const Dstr*>(element)->Key;
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

void FreeDstr(void* element) {
  Dstr* d = static_cast<Dstr*>(element);
  std::free(d->Text);
  delete d;
}

DstrRegistry& Registry() {
  DstrRegistry& r = g_dstr_registry;
  // The tree's operations are set on the first use of the registry, so every public call works
  // before DstrInit.
  if (r.ops.Insert == nullptr) TreeStoreInit(2, &r.ops);
  return r;
}

// The terminal's text still buffered on standard output belongs before the
// report.
void ReportError(const char* text) {
  std::fflush(stdout);
  std::fputs(text, stderr);
}

void ForgetLast() {
  g_dstr_registry.has_last = false;
  g_dstr_registry.last_key = 0;
  g_dstr_registry.last = nullptr;
  // The whole small-key array is cleared, since a removed record may sit in any of its slots.
  g_dstr_registry.by_small_key.fill(nullptr);
}

Dstr* NewDstr(int k) {
  Dstr* d = new (std::nothrow) Dstr;
  if (d == nullptr) {
    ReportError("ERROR: unable to allocate new dynamic string.\n");
    return nullptr;
  }
  // calloc gives a terminated, all-zero buffer, and MaxLen counts the terminator.
  d->Text = static_cast<char*>(std::calloc(kInitialSize, 1));
  if (d->Text == nullptr) {
    ReportError("ERROR: unable to allocate dynamic string.\n");
    delete d;
    return nullptr;
  }
  d->Key = k;
  d->MaxLen = kInitialSize;
  return d;
}

// Every operation starts here: the string for k, made on first use. Without
// memory for a new string the caller has nothing to work on, so the program
// ends.
Dstr* Lookup(int k) {
  DstrRegistry& r = Registry();
  if (r.has_last && r.last_key == k) return r.last;
  // Keys 0 to 127 have a slot in by_small_key; negative and larger keys otherwise go to the tree.
  const bool small = k >= 0 && static_cast<std::size_t>(k) < r.by_small_key.size();
  if (small && r.by_small_key[static_cast<std::size_t>(k)] != nullptr) {
    r.has_last = true;
    r.last_key = k;
    r.last = r.by_small_key[static_cast<std::size_t>(k)];
    return r.last;
  }
  Dstr* d = static_cast<Dstr*>(r.ops.Element(r.ops.Find(r.root, &k, CompareKeyToDstr)));
  if (d == nullptr) {
    d = NewDstr(k);
    if (d == nullptr) {
      ReportError("Dstr: Allocation error.\n");
      FatalExit(255);
    }
    r.root = r.ops.Insert(r.root, d, CompareDstrs);
  }
  r.has_last = true;
  r.last_key = k;
  r.last = d;
  if (small) r.by_small_key[static_cast<std::size_t>(k)] = d;
  return d;
}

// Makes room for a text of length n: the buffer becomes the next multiple of
// 64 strictly above n. Returns false, leaving the string as it was, when the
// allocator refuses.
bool Grow(Dstr* d, long n) {
  // Room for n bytes plus the terminator already exists. Example: MaxLen 64 and n 100 give 100 /
  // 64 * 64 + 64 = 128 bytes; n 63 gives 64, the same size.
  if (n < d->MaxLen - 1) return true;
  if (n < 0 || n > INT_MAX - kGrowStep) {
    ReportError("ERROR: unable to reallocate dynamic string.\n");
    return false;
  }
  int size = static_cast<int>(n / kGrowStep * kGrowStep + kGrowStep);
  char* text = static_cast<char*>(std::realloc(d->Text, size));
  if (text == nullptr) {
    ReportError("ERROR: unable to reallocate dynamic string.\n");
    return false;
  }
  // New bytes are zeroed, so the bytes past Len stay zero and a later strlen stops at Len.
  if (size > d->MaxLen) std::memset(text + d->MaxLen, 0, size - d->MaxLen);
  d->Text = text;
  d->MaxLen = size;
  return true;
}

// A source inside the string's own buffer would move when the buffer grows
// or be zeroed by a clear, so such a source is copied first.
bool Overlaps(const Dstr* d, const char* t) {
  return t >= d->Text && t < d->Text + d->MaxLen;
}

char* AppendBytes(Dstr* d, const char* t, int n) {
  if (n <= 0) return d->Text;
  // On a refused growth nothing is copied and the old text comes back unchanged.
  if (!Grow(d, static_cast<long>(d->Len) + n)) return d->Text;
  std::memcpy(d->Text + d->Len, t, n);
  d->Len += n;
  d->Text[d->Len] = '\0';
  return d->Text;
}

char* AppendText(Dstr* d, const char* t, long n) {
  if (t == nullptr || n <= 0) return d->Text;
  if (n > INT_MAX) {
    ReportError("ERROR: unable to reallocate dynamic string.\n");
    return d->Text;
  }
  if (Overlaps(d, t)) {
    std::string copy(t, static_cast<std::size_t>(n));
    return AppendBytes(d, copy.data(), static_cast<int>(n));
  }
  return AppendBytes(d, t, static_cast<int>(n));
}

void ClearBuffer(Dstr* d) {
  // Zeroes the whole buffer, unlike DstrEmpty, which only writes the first byte.
  std::memset(d->Text, 0, d->MaxLen);
  d->Len = 0;
}

char* EraseRange(Dstr* d, int p, int c) {
  // p must lie in -1..Len and c must not be negative, else nothing changes. A p of -1 erases the
  // last c bytes: Len 10 and c 3 give p 7, and a c above Len erases everything.
  if (p > d->Len || p < -1 || c < 0) return d->Text;
  if (p == -1) {
    p = c > d->Len ? 0 : d->Len - c;
    c = d->Len - p;
  }
  // Clamps the count to the tail: Len 10, p 4 and c 20 erase 6 bytes.
  if (p + static_cast<long>(c) >= d->Len) c = d->Len - p;
  if (c < 0) c = 0;
  std::memmove(d->Text + p, d->Text + p + c, d->Len - p - c);
  std::memset(d->Text + d->Len - c, 0, c);
  // Len is recounted with strlen, so it ends at the first zero byte left in the text.
  d->Len = static_cast<int>(std::strlen(d->Text));
  return d->Text;
}

char* Fold(Dstr* d, bool upper) {
  for (int i = 0; i < d->Len; ++i) {
    char& ch = d->Text[i];
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return d->Text;
}

char* ReadUntil(int k, std::FILE* stream, const char* delimiters, int limit) {
  Dstr* d = Lookup(k);
  ClearBuffer(d);
  if (stream == nullptr) return d->Text;
  // A negative limit reads until a delimiter or end of file; a limit of 0 reads nothing.
  while (limit < 0 || d->Len < limit) {
    int ch = std::getc(stream);
    if (ch == EOF) break;
    // The terminating zero of the set makes a zero byte a delimiter too.
    if (delimiters != nullptr && std::strchr(delimiters, ch) != nullptr) {
      std::ungetc(ch, stream);
      break;
    }
    if (ch == 0) continue;  // a zero byte cannot be stored in the text
    char byte = static_cast<char>(ch);
    AppendBytes(d, &byte, 1);
  }
  return d->Text;
}

}  // namespace

void DstrInit() {
  Registry();
  ForgetLast();
}

void DstrFreeAll() {
  DstrRegistry& r = Registry();
  r.ops.Destroy(r.root, FreeDstr);
  r.root = nullptr;
  ForgetLast();
}

void DstrDump() {
  DstrRegistry& r = Registry();
  std::fputs("=====\n", stdout);
  for (TreeNode* node = r.ops.FirstNode(r.root); node != nullptr; node = r.ops.NextNode(node)) {
    const Dstr* d = static_cast<const Dstr*>(r.ops.Element(node));
    std::printf("* D->Key = %d\n", d->Key);
    std::printf("*   D->Len = %d\n", d->Len);
    std::printf("*   D->MaxLen = %d\n", d->MaxLen);
  }
}

char* DstrText(int k) { return Lookup(k)->Text; }

int DstrLength(int k) { return Lookup(k)->Len; }

int DstrCapacity(int k) { return Lookup(k)->MaxLen; }

int DstrRecount(int k) {
  Dstr* d = Lookup(k);
  // Recounts after bytes were written straight into the buffer, stopping at MaxLen - 1 when no
  // terminator comes sooner.
  if (d->Text != nullptr) d->Len = static_cast<int>(strnlen(d->Text, d->MaxLen - 1));
  return d->Len;
}

signed char DstrCharAt(int k, int p) {
  Dstr* d = Lookup(k);
  // A negative p counts back from the end: Len 5 and p -2 read byte 3. Any position outside the
  // text gives 0.
  if (p >= 0) return p < d->Len ? static_cast<signed char>(d->Text[p]) : 0;
  if (d->Len + static_cast<long>(p) < 0) return 0;
  return static_cast<signed char>(d->Text[d->Len + p]);
}

int DstrSetChar(int k, int p, int c) {
  Dstr* d = Lookup(k);
  // The last byte of the buffer stays the terminator.
  if (p < 0 || p >= d->MaxLen - 1) return 0;
  // Len is left as it was; DstrRecount brings it up to date after such writes.
  d->Text[p] = static_cast<char>(c);
  return c;
}

void DstrClear(int k) { ClearBuffer(Lookup(k)); }

void DstrEmpty(int k) {
  Dstr* d = Lookup(k);
  d->Text[0] = '\0';
  d->Len = 0;
}

char* DstrReserve(int k, int n) {
  Dstr* d = Lookup(k);
  // A refused growth is only reported, so the caller may get the old, smaller buffer.
  Grow(d, n);
  return d->Text;
}

char* DstrReserveMore(int k, int n) {
  Dstr* d = Lookup(k);
  Grow(d, static_cast<long>(d->Len) + n);
  return d->Text;
}

char* DstrAppend(int k, const char* t) {
  Dstr* d = Lookup(k);
  if (t == nullptr) return d->Text;
  return AppendText(d, t, static_cast<long>(std::strlen(t)));
}

char* DstrAppendN(int k, const char* t, int n) {
  Dstr* d = Lookup(k);
  if (t == nullptr || n <= 0) return d->Text;
  // Never read past the end of a shorter text.
  return AppendText(d, t, static_cast<long>(strnlen(t, n)));
}

char* DstrAppendChar(int k, int c) {
  Dstr* d = Lookup(k);
  char byte = static_cast<char>(c);
  if (byte == '\0') return d->Text;
  return AppendBytes(d, &byte, 1);
}

char* DstrAppendInt(int k, int v) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", v);
  return DstrAppend(k, digits);
}

char* DstrAppendLong(int k, long v) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%ld", v);
  return DstrAppend(k, digits);
}

char* DstrAppendDstr(int k, int s) {
  if (s == k) return DstrText(k);
  Dstr* source = Lookup(s);
  std::string copy(source->Text, source->Len);
  return AppendText(Lookup(k), copy.data(), static_cast<long>(copy.size()));
}

char* DstrSet(int k, const char* t) {
  Dstr* d = Lookup(k);
  // A source inside the string itself, such as DstrText(k) + 3, is copied before ClearBuffer
  // zeroes it; that call leaves the text from byte 3 on.
  if (t != nullptr && Overlaps(d, t)) {
    std::string copy(t);
    ClearBuffer(d);
    return AppendText(d, copy.data(), static_cast<long>(copy.size()));
  }
  ClearBuffer(d);
  if (t == nullptr) return d->Text;
  return AppendText(d, t, static_cast<long>(std::strlen(t)));
}

char* DstrSetPrefix(int k, const char* t, int n) {
  // Keeps at most n bytes of t: "abcdef" with n 2 gives "ab", a negative n gives an empty string,
  // and an n past the length keeps all of t because EraseRange refuses that p.
  DstrSet(k, t);
  Dstr* d = Lookup(k);
  return EraseRange(d, n < 0 ? 0 : n, d->Len);
}

char* DstrErase(int k, int p, int c) { return EraseRange(Lookup(k), p, c); }

void DstrInsert(int k, int p, const char* t) {
  if (t == nullptr) return;
  Dstr* d = Lookup(k);
  // An empty string takes t whole, and a position at or past the end appends t.
  if (d->Len <= 0) {
    DstrSet(k, t);
    return;
  }
  if (p < 0) p = 0;
  if (p >= d->Len) {
    DstrAppend(k, t);
    return;
  }
  std::string text(t);  // t may lie inside the tail about to be erased
  // The tail from p is saved in kDstrInsertScratch, erased, t appended and the tail put back:
  // "abcd" with p 1 and t "XY" gives "aXYbcd". Whatever kDstrInsertScratch held is overwritten.
  DstrSet(kDstrInsertScratch, d->Text + p);
  d = Lookup(k);
  EraseRange(d, p, d->Len);
  AppendText(d, text.data(), static_cast<long>(text.size()));
  DstrAppendDstr(k, kDstrInsertScratch);
}

// The caller receives the buffer, which came from calloc or realloc and is released with free; the
// next use of k makes a new empty string.
char* DstrDetach(int k) {
  Dstr* d = Lookup(k);
  char* text = d->Text;
  DstrRegistry& r = Registry();
  r.root = r.ops.Remove(r.root, &k, CompareKeyToDstr, nullptr);
  delete d;
  ForgetLast();
  return text;
}

void DstrRemove(int k) {
  Lookup(k);
  DstrRegistry& r = Registry();
  r.root = r.ops.Remove(r.root, &k, CompareKeyToDstr, FreeDstr);
  ForgetLast();
}

char* DstrUpper(int k) { return Fold(Lookup(k), true); }

char* DstrLower(int k) { return Fold(Lookup(k), false); }

char* DstrReadUntil(int k, std::FILE* stream, const char* delimiters) {
  // A null set becomes the empty set, so only a zero byte or end of file stops the read, with no
  // length limit.
  return ReadUntil(k, stream, delimiters == nullptr ? "" : delimiters, -1);
}

char* DstrReadUntilMax(int k, std::FILE* stream, const char* delimiters, int limit) {
  // A negative limit becomes 0 and nothing is read; a null set is passed on, so zero bytes are
  // skipped instead of stopping the read.
  return ReadUntil(k, stream, delimiters, limit < 0 ? 0 : limit);
}
