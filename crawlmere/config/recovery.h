#pragma once
// Recovery and checkpoint files and the update file's opening block.
#include <cstdio>
#include <string>

void WriteRecoveryFile(std::FILE* file);
// The same, with the CookieFile line naming saved_cookies (the file the
// run's cookies were saved in) instead of the configured CookieFile, unless
// it is empty.
void WriteRecoveryFileWithCookies(std::FILE* file, const std::string& saved_cookies);
int WriteCheckpoint(int rotate);
void WriteFileConfigurations();
