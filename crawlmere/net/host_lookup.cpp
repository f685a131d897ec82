/*
 * Resolves one host name through the session's resolver, IPv4 only, and reports its canonical name
 * or, lacking one, the name given, with the first address found.
 */
#include "crawlmere/net/host_lookup.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "crawlmere/base/session.h"
#include "crawlmere/platform/name_resolver.h"

bool LookupHost(const char* name, HostAnswer* answer) {
  if (name == nullptr || *name == '\0' || g_session->resolver == nullptr) return false;
  NameQuery query;
  query.name = name;
  query.family = AF_INET;
  query.canonical_name = true;
  NameAnswer found;
  if (!g_session->resolver->Lookup(query, &found) || found.addresses.empty()) return false;
  answer->official_name = !found.canonical_name.empty() ? found.canonical_name : name;
  // Only AF_INET was asked for, hence the sockaddr_in cast.
  answer->address = reinterpret_cast<const sockaddr_in*>(&found.addresses.front().address)->sin_addr.s_addr;
  return true;
}
