#pragma once
// Single-key steering, pause and quit control, the line editor, the starting
// questions and the credential prompt.

enum UserCommand : int { kCommandNone = 0, kCommandExit = 1, kCommandRestart = 2, kCommandInterrupt = 3 };

void HandleKeyCommand();
int ContinueProcessing();
int TakeRestartRequest();
int PauseCheck(int flag);
bool FinishIfQuitRequested();
void AskStartingQuestions(int key);
const char* ReadLine(int key, const char* initial);
int AskRestrictionPattern(const char* word, int key);
void AskCredentials(const char* kind, const char* realm, int key);
