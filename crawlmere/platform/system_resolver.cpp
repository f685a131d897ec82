/*
 * Turns a NameQuery into getaddrinfo hints, runs the lookup and copies each IPv4 or IPv6 stream
 * address into the answer, along with the canonical name when it is asked for.
 */
#include "crawlmere/platform/system_resolver.h"

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>

bool SystemResolver::Lookup(const NameQuery& query, NameAnswer* answer) {
  // Clearing first means a failed lookup returns an empty answer.
  answer->addresses.clear();
  answer->canonical_name.clear();
  addrinfo hints{};
  hints.ai_family = query.family;
  hints.ai_socktype = SOCK_STREAM;
  // A service is passed only for a nonzero port; port 0 passes none, so the addresses carry port
  // 0.
  if (query.port != 0) hints.ai_flags |= AI_NUMERICSERV;
  if (query.numeric_only) hints.ai_flags |= AI_NUMERICHOST;
  if (query.canonical_name) hints.ai_flags |= AI_CANONNAME;
  const std::string service = query.port != 0 ? std::to_string(query.port) : std::string();
  addrinfo* result = nullptr;
  if (getaddrinfo(query.name, query.port != 0 ? service.c_str() : nullptr, &hints, &result) != 0 ||
      result == nullptr) {
    return false;
  }
  if (query.canonical_name && result->ai_canonname != nullptr) answer->canonical_name = result->ai_canonname;
  for (addrinfo* a = result; a != nullptr; a = a->ai_next) {
    // Other families and oversized addresses are skipped, so true can come with no addresses.
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addr == nullptr ||
        a->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    ResolvedAddress found;
    std::memcpy(&found.address, a->ai_addr, a->ai_addrlen);
    found.length = a->ai_addrlen;
    answer->addresses.push_back(found);
  }
  freeaddrinfo(result);
  return true;
}
