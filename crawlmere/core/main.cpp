#include "crawlmere/core/run.h"

int main(int argc, char** argv) { return CrawlmereMain(argc, argv); }
