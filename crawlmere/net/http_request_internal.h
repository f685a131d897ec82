#pragma once
// Internals of the request code, for tests only.

// Scans one chunk of a HEAD answer for the end of its head: every "\n"
// counts a line end, every other byte but "\r" resets the count; the head
// ends at a second line end when more than 2 bytes came in earlier chunks,
// or at any "\n" once more than 24576 bytes did. Returns the index of that
// "\n" in the chunk, or -1.
long HeadEndInChunk(const char* bytes, long count, long earlier, int* line_ends);
