#pragma once
// URL parsing, absolute URL text, and base resolution.
#include <string>

struct UrlRecord;

UrlRecord* ParseUrl(UrlRecord* record, const char* text, UrlRecord* referrer);
// Writes the absolute URL text into the dynamic string out; none for none.
const char* UrlText(const UrlRecord* record, int out);
std::string UrlString(const UrlRecord* record);
int SchemeLength(const char* text);
int DefaultPort(const char* service);
bool IsHttp(const UrlRecord* record);
std::string ResolveAgainstBase(const char* reference, const char* base);
