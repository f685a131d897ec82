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

void DstrInit();
void DstrFreeAll();
void DstrDump();

char* DstrText(int k);
int DstrLength(int k);
int DstrCapacity(int k);
int DstrRecount(int k);
signed char DstrCharAt(int k, int p);
int DstrSetChar(int k, int p, int c);
void DstrClear(int k);
char* DstrReserve(int k, int n);
char* DstrReserveMore(int k, int n);
char* DstrAppend(int k, const char* t);
char* DstrAppendN(int k, const char* t, int n);
char* DstrAppendChar(int k, int c);
char* DstrAppendInt(int k, int v);
char* DstrAppendLong(int k, long v);
char* DstrAppendDstr(int k, int s);
char* DstrSet(int k, const char* t);
char* DstrSetPrefix(int k, const char* t, int n);
char* DstrErase(int k, int p, int c);
void DstrInsert(int k, int p, const char* t);
// Hands the buffer to the caller, who frees it with std::free.
char* DstrDetach(int k);
void DstrRemove(int k);
char* DstrUpper(int k);
char* DstrLower(int k);
char* DstrReadUntil(int k, std::FILE* stream, const char* delimiters);
char* DstrReadUntilMax(int k, std::FILE* stream, const char* delimiters, int limit);
