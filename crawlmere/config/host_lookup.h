#pragma once
// Host database queries made while the settings are loaded: the official
// name of this host for the default User, and the address of a proxy.
#include <cstdint>
#include <string>

struct HostAnswer {
  std::string official_name;
  std::uint32_t address = 0;  // first IPv4 address, network order
};

// Looks a name up in the host database; true when it was found.
using HostLookupFunction = bool (*)(const char* name, HostAnswer* answer);

// The platform's resolver (IPv4 only, canonical name requested).
bool SystemHostLookup(const char* name, HostAnswer* answer);
