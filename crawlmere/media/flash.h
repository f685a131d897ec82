#pragma once
// Shockwave Flash reader and rewriter for a retrieved body.
#include <cstdio>

struct MediaState;

// For a Shockwave file of version 1 to 3: admits the URL of every GetURL
// action (replacing it by admission's result when ModifySWF is set), writes
// the re-encoded file to output (none: the writes go nowhere) and returns 1.
// Otherwise logs why, puts the body stream back where it found it and
// returns 0 so that the caller copies the body unchanged. Both streams are
// borrowed, and so is media, which says whether the warning for later
// versions was written.
int RewriteFlash(MediaState* media, std::FILE* body, std::FILE* output);
