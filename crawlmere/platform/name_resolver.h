#pragma once
// Name resolution, the platform's side: what a look-up asks and answers,
// and the resolver that answers it. Only the net layer asks.
#include <string>
#include <sys/socket.h>
#include <vector>

struct NameQuery {
  // The host name, or an address written as numbers (an IPv6 one without
  // brackets); borrowed for the call.
  const char* name = nullptr;
  // AF_INET, AF_INET6, or AF_UNSPEC for both.
  int family = AF_UNSPEC;
  // Put in every address found; 0 for none.
  int port = 0;
  // Only an address written as numbers is answered; no name service is
  // asked.
  bool numeric_only = false;
  // Also ask for the official name of the host.
  bool canonical_name = false;
};

struct ResolvedAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

struct NameAnswer {
  // IPv4 and IPv6 addresses in the order the name service gave them.
  std::vector<ResolvedAddress> addresses;
  // The official name, when asked for and given; empty otherwise.
  std::string canonical_name;
};

class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // Looks the query up: true when the name service answered (answer
  // filled; it may still hold no address of the families asked), false
  // when it knows no such name or could not be asked.
  virtual bool Lookup(const NameQuery& query, NameAnswer* answer) = 0;
};
