#pragma once
// The crawl loop: one pass per document until the queues are empty, a quit
// is requested or a stop empties the queues into the update file.

int RunCrawl();
void DropHead(int queue_kind);
void ShowQueueState();
