#pragma once
// The crawl loop: one pass per document until the queues are empty, a quit
// is requested or a stop empties the queues into the update file.

struct Run;

// run is borrowed for the call.
int RunCrawl(Run* run);
void DropHead(int queue_kind);
void ShowQueueState();
