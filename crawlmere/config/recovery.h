#pragma once
// Recovery and checkpoint files and the update file's opening block.
#include <cstdio>

void WriteRecoveryFile(std::FILE* file);
int WriteCheckpoint(int rotate);
void WriteFileConfigurations();
