#pragma once
// JPEG and GIF header inspection. Both read the image header from the body
// stream's current position, write their lines to both logs and put the
// stream back where they found it; the body itself is left for the caller to
// copy. Both return 0.
#include <cstdio>

struct MediaState;

// media is borrowed for the call; the GIF's web-bug explanation is written
// only while media says it has not been.
int InspectJpeg(MediaState* media, std::FILE* body, std::FILE* output);
int InspectGif(MediaState* media, std::FILE* body, std::FILE* output);
