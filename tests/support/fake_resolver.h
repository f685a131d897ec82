#pragma once
// A name resolver for unit tests: it knows the names it is given and the
// addresses written as numbers, nothing else, and keeps every name it was
// asked, so tests of names that must not resolve need no network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crawlmere/platform/name_resolver.h"

class FakeResolver : public NameResolver {
 public:
  // name (as asked, exact case) answers these addresses (numeric texts,
  // IPv4 or IPv6 without brackets), in order, with canonical as its
  // official name (the name itself when empty).
  void Add(const std::string& name, std::vector<std::string> addresses, std::string canonical = std::string()) {
    names_[name] = Entry{std::move(addresses), canonical.empty() ? name : std::move(canonical)};
  }

  bool Lookup(const NameQuery& query, NameAnswer* answer) override {
    answer->addresses.clear();
    answer->canonical_name.clear();
    const std::string name = query.name != nullptr ? query.name : "";
    asked_.push_back(name);
    std::vector<std::string> texts{name};
    auto known = names_.find(name);
    if (Numeric(name)) {
      answer->canonical_name = name;
    } else if (query.numeric_only || known == names_.end()) {
      return false;
    } else {
      texts = known->second.addresses;
      answer->canonical_name = known->second.canonical;
    }
    if (!query.canonical_name) answer->canonical_name.clear();
    for (const std::string& text : texts) {
      ResolvedAddress found;
      if (!Fill(text, query.port, &found)) continue;
      if (query.family != AF_UNSPEC && found.address.ss_family != query.family) continue;
      answer->addresses.push_back(found);
    }
    return true;
  }

  // Every name asked, in order.
  const std::vector<std::string>& asked() const { return asked_; }

 private:
  struct Entry {
    std::vector<std::string> addresses;
    std::string canonical;
  };

  static bool Numeric(const std::string& text) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
  }

  static bool Fill(const std::string& text, int port, ResolvedAddress* out) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out->address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out->address);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<std::uint16_t>(port));
      out->length = sizeof(sockaddr_in);
      return true;
    }
    out->address = sockaddr_storage{};
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<std::uint16_t>(port));
      out->length = sizeof(sockaddr_in6);
      return true;
    }
    return false;
  }

  std::map<std::string, Entry> names_;
  std::vector<std::string> asked_;
};
