#pragma once
// Keyed dynamic strings: growable zero-terminated texts named by a small
// integer key. The registry owns every string; the first use of a key makes
// it. Pointers handed out stay valid until the same key grows, is set,
// detached or removed.
#include <cstdio>

struct Dstr {
  int Key = 0;
  int Len = 0;
  int MaxLen = 0;
  char* Text = nullptr;
};

// The program-wide key numbers.
enum DstrKey : int {
  kDstrInsertScratch = -1,
  kDstrCurrentUrl = 1,        // link attribute text; the current document's URL
  kDstrLocalPath = 2,         // LocalPath setting
  kDstrIsmap = 3,             // Ismap setting
  kDstrUser = 4,              // User setting
  kDstrSpoof = 5,             // Spoof setting (User-Agent)
  kDstrRobotsAgent = 6,       // robots.txt agent name
  kDstrRestrictHost = 7,      // RestrictHost as configured
  kDstrHostRestriction = 8,   // effective host restriction
  kDstrRestrictPath = 9,      // RestrictPath setting
  kDstrBaseUrl = 10,          // base URL of the current document
  kDstrStartUrl = 11,         // starting URL typed at the first question
  kDstrPatternAnswer = 12,    // restriction pattern typed at a key command
  kDstrRecoveryBase = 13,     // directory and base name of the recovery file
  kDstrRecoveryExt = 14,      // extension of the recovery file
  kDstrRecoveryName = 15,     // full name of the recovery file being written
  kDstrParseServer = 16,
  kDstrParseService = 17,
  kDstrParsePath = 18,
  kDstrTitle = 19,            // title of the current document
  kDstrLine = 21,             // shared line buffer
  kDstrParseName1 = 22,
  kDstrParseName2 = 23,
  kDstrParsePath2 = 24,
  kDstrRelativePath = 25,
  kDstrAdmitUrl = 26,         // URL text of the record being admitted or dropped
  kDstrParseCopy = 27,
  kDstrTagResult = 29,        // result of admitting a link found in a tag
  kDstrAppUrl = 30,
  kDstrRequest = 31,
  kDstrRequestPath = 32,
  kDstrLocalCopyUrl = 33,
  kDstrTableName = 34,
  kDstrServerName = 36,
  kDstrTagText = 37,          // text of the current tag
  kDstrTagScratch = 38,
  kDstrTagUrl = 39,
  kDstrMapField1 = 40,
  kDstrMapResult = 41,        // mapfile second field; image map target result
  kDstrMapTarget = 42,
  kDstrFlashResult = 44,      // result of admitting a link found in a Flash file
  kDstrSavedLocalPath = 45,
  kDstrLogName = 46,
  kDstrAuthAnswer = 48,       // text typed at an authentication prompt
  kDstrScratch = 49,          // general scratch
  kDstrAdmitResult = 50,      // result of admitting a starting, typed or redirected URL
};

// Every operation looks its key up first, making an empty string (64 zero
// bytes) on first use; without memory for it the program prints the reason
// on standard error and ends with status 255. Growth goes to the next
// multiple of 64 above the length needed; a refused growth prints
// "ERROR: unable to reallocate dynamic string." and leaves the string as it
// was. A text argument may point into the string being changed. Results are
// the string's buffer, borrowed until the next change of that key.

// Creates the empty registry and forgets the last lookup.
void DstrInit();
// Frees every string and its buffer.
void DstrFreeAll();
// Prints every string's key, length and size on standard output (debugging).
void DstrDump();

char* DstrText(int k);
int DstrLength(int k);
// Bytes allocated, terminator included.
int DstrCapacity(int k);
// Sets the length to the measured length of the text and returns it.
int DstrRecount(int k);
// The byte at p; p < 0 counts from the end (-1 is the last); 0 outside.
signed char DstrCharAt(int k, int p);
// Writes c at p without changing the length and returns c; 0 and no change
// when p is negative or would overwrite the buffer's final terminator.
int DstrSetChar(int k, int p, int c);
// Zeroes the whole buffer; the length becomes 0.
void DstrClear(int k);
// The length becomes 0 and the text empty; the rest of the buffer is left as
// it is. For callers that only read the text up to its end, where a whole
// clear would cost a pass over a large buffer for nothing.
void DstrEmpty(int k);
// Ensures room for a text of length n.
char* DstrReserve(int k, int n);
// Ensures room for n more characters.
char* DstrReserveMore(int k, int n);
// Appends t (null appends nothing).
char* DstrAppend(int k, const char* t);
// Appends the first n characters of t (fewer when t is shorter).
char* DstrAppendN(int k, const char* t, int n);
// Appends one character; 0 appends nothing.
char* DstrAppendChar(int k, int c);
// Appends the number in decimal.
char* DstrAppendInt(int k, int v);
char* DstrAppendLong(int k, long v);
// Appends the text of string s (s must differ from k).
char* DstrAppendDstr(int k, int s);
// Clears, then appends t.
char* DstrSet(int k, const char* t);
// The string becomes the first n characters of t.
char* DstrSetPrefix(int k, const char* t, int n);
// Deletes c characters at p; p = -1 deletes the last c; p past the end does
// nothing; the count is cut at the end of the text.
char* DstrErase(int k, int p, int c);
// Inserts t before position p (at the end when p is past it), keeping the
// moved tail in string -1.
void DstrInsert(int k, int p, const char* t);
// Removes the string and hands its buffer to the caller, who frees it with
// std::free; a later use of k makes a new empty string.
char* DstrDetach(int k);
// Removes the string, freeing its buffer.
void DstrRemove(int k);
// Folds ASCII letters of the text to upper or lower case.
char* DstrUpper(int k);
char* DstrLower(int k);
// Clears k and reads the stream up to (not including) a character of the
// delimiter set, which is pushed back, or to its end; a zero byte counts as
// a delimiter.
char* DstrReadUntil(int k, std::FILE* stream, const char* delimiters);
// As DstrReadUntil, stopping also once the length reaches the limit; with no
// set only the limit and the end of the stream stop it.
char* DstrReadUntilMax(int k, std::FILE* stream, const char* delimiters, int limit);
