#pragma once
// robots.txt, the agent name and the restriction set-up.

struct UrlRecord;

void SetupRestrictions();
void FetchRobots(UrlRecord* record);
bool RobotsNamesAgent(UrlRecord* robots, const char* agent);
int ReadRobotsRules(UrlRecord* robots, int rule_type);
