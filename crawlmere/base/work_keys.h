#pragma once
// The key port: what the work in the layers below the terminal asks of the
// keyboard (may the work go on, is the run paused, the credential prompt),
// answered by the key commands the engine installs at start. With none
// installed nobody steers: work goes on, nothing is paused and a credential
// is answered "-:-", so the layers below the terminal run and test without it.

// The answers of one keyboard; all are set together.
struct WorkKeys {
  void (*read_key_during_work)() = nullptr;
  int (*continue_processing)() = nullptr;
  int (*continue_waiting)() = nullptr;
  int (*pause_check)(int flag) = nullptr;
  void (*ask_credentials)(const char* kind, const char* realm, int key) = nullptr;
};

// Installs the keyboard the operations below ask, until the next call; kept
// across the resets of the program's state.
void SetWorkKeys(const WorkKeys& keys);

// In the middle of work: reads at most one key (none while one is held);
// I, R and X act at once, any other key is held.
void ReadKeyDuringWork();
// 1 when the current work may go on; 0 at the stop time, after X or R
// (kept), and once after I. Asked in the middle of work: looks at the
// keyboard as ReadKeyDuringWork does, at most once per poll gap.
int ContinueProcessing();
// The same answer, asked in a wait that is a defined point (the Sleep and
// Crawl-delay waits before a request): a held key is acted on, and a key
// read here runs at once.
int ContinueWaiting();
// 1 while paused (flag 0 only); shows the pause notice once and runs the key
// commands. Callers sleep 5 seconds between calls while it answers 1.
int PauseCheck(int flag);
// Puts "user:password" into dynamic string key; "-:-" without asking in a
// run nobody attends. The password is read without echo and never shown or
// logged.
void AskCredentials(const char* kind, const char* realm, int key);
