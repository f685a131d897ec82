#pragma once
// JPEG and GIF header inspection.
#include <cstdio>

int InspectJpeg(std::FILE* body, std::FILE* output);
int InspectGif(std::FILE* body, std::FILE* output);
