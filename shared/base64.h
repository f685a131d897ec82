#pragma once
// Base64 (RFC 2045) of a credential text, as Basic WWW-Authentication sends
// it. Shared by crawlmere and moxcode.
#include <string>
#include <string_view>

// Writes the padded, zero-terminated Base64 form of the zero-terminated
// source into output, which holds at least 4 * ceil(n / 3) + 1 bytes for n
// source bytes. Returns the number of characters before the padding.
int base64_encode(const char* source, char* output);
// The Base64 character for a six-bit value; 62 is '+', every other value
// outside 0..62 is '/'.
char base64_entable(int value);
// The same encoding for text of any length, NUL bytes included.
std::string Base64Encode(std::string_view source);
