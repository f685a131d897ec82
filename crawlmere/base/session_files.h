#pragma once
// Where the layers find the session's files: the engine installs a lookup
// once at start (kept across the resets of the program's state), so a test
// that hands the session other files moves every file operation with them.

class MirrorFiles;

using SessionFilesLookup = MirrorFiles* (*)();
void SetSessionFiles(SessionFilesLookup lookup);

// The session's files, or the local file system's before a lookup is
// installed (or when the session has none); borrowed.
MirrorFiles& SessionFiles();
