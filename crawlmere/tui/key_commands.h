#pragma once
// Single-key steering, pause and quit control, the line editor, the starting
// questions and the credential prompt.

enum UserCommand : int { kCommandNone = 0, kCommandExit = 1, kCommandRestart = 2, kCommandInterrupt = 3 };

// Key commands run only at the crawl loop's defined points: between
// documents, after a retrieval before its document is processed, and in the
// waits before a request and while paused. A key read while work is in
// progress (a transfer, a scan) is held for the next of them, except I, R
// and X, which steer that work and act at once. Display calls never read
// keys.
//
// At a defined point: acts on the held key, or else reads at most one key
// (without waiting) and acts on it.
void HandleKeyCommand();
// At a defined point: acts on the held key, if any, without reading another.
void RunHeldKeyCommand();
// In the middle of work: reads at most one key (none while one is held);
// I, R and X act at once, any other key is held.
void ReadKeyDuringWork();
// Acts on one key already read, as HandleKeyCommand does: letters are taken
// without regard to case; a key without a command shows the pause box.
void DispatchKeyCommand(int key);
// 1 when the current work may go on; 0 at the stop time, after X or R
// (kept), and once after I. Asked in the middle of work: looks at the
// keyboard as ReadKeyDuringWork does, at most once per poll gap.
int ContinueProcessing();
// The same answer, asked in a wait that is a defined point (the Sleep and
// Crawl-delay waits before a request): a held key is acted on, and a key
// read here runs at once.
int ContinueWaiting();
// How many interrupts (key I) have stopped a piece of work so far.
long InterruptsTaken();
// 1 once after R, else 0.
int TakeRestartRequest();
// 1 while paused (flag 0 only); shows the pause notice once and runs the key
// commands. Callers sleep 5 seconds between calls while it answers 1.
int PauseCheck(int flag);
// Writes the recovery file when Q asked for it; answers RestartRequested.
bool FinishIfQuitRequested();
// The questions of an interactive start; the starting URL goes into key.
void AskStartingQuestions(int key);
// Line editor: the answer goes into dynamic string key (initial text, when
// given, is the editable default). Returns the string's text, trailing
// whitespace dropped. Without a keyboard the string is returned as it is.
const char* ReadLine(int key, const char* initial);
// Asks for a restriction pattern into key; a typed number selects the
// restriction at that position. 0 when the number names none (key emptied).
int AskRestrictionPattern(const char* word, int key);
// Puts "user:password" into key; "-:-" without asking in a run nobody
// attends. The password is read without echo and never shown or logged.
void AskCredentials(const char* kind, const char* realm, int key);
