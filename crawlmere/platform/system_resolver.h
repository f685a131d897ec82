#pragma once
// The system's name service (getaddrinfo: files, DNS, whatever the host
// configures). Stateless; safe to share between threads.
#include "crawlmere/platform/name_resolver.h"

class SystemResolver : public NameResolver {
 public:
  bool Lookup(const NameQuery& query, NameAnswer* answer) override;
};
