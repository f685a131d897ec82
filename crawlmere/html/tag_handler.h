#pragma once
// Tag handling: link extraction, admission and rewriting of one tag.
#include <cstdio>

struct UrlRecord;
struct TagMatch;

void HandleTag(UrlRecord* document, std::FILE* output, int* handled);
void RewriteLinkAttribute(int kind, TagMatch* match);
void RewriteRemoteAttribute(TagMatch* match);
int AnchorHasIsmapImage(UrlRecord* document);
