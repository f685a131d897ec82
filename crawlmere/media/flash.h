#pragma once
// Shockwave Flash reader and rewriter.
#include <cstdio>

int RewriteFlash(std::FILE* body, std::FILE* output);
