#pragma once
// The directories of the mirror.

class MirrorFiles;

// Creates, through files, every missing directory of a local file name (not
// the file) with mode 0755. 0 on success or when LocalPath is empty; -1
// after reporting a directory that could not be made.
int MakeDirectories(MirrorFiles& files, const char* file_name);
