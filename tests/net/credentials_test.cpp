// Where a credential may go: the servers it is bound to, by scheme, name as
// written and port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/net/credentials.h"
#include "crawlmere/net/net_state.h"
#include "tests/net/net_test_env.h"

namespace {

class CredentialsTest : public NetTest {
 protected:
  // A record for service://written:port whose canonical server name may
  // differ from the name it was written with (an alias of the same address).
  static void Record(UrlRecord* r, const char* service, const char* written, const char* canonical, int port) {
    // FillRecord receives the canonical name, and RealServer then holds the name as written. The
    // tests below show that binding follows the written name.
    FillRecord(r, canonical, port, "/");
    r->Service = service;
    r->RealServer = written;
  }
};

TEST(ServerKeyOfUrl, ReadsSchemeHostAndPortOfAnAbsoluteUrl) {
  struct Case {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
  } cases[] = {
      {"http://A.Example.org:8080/private/", true, "http", "a.example.org", 8080},
      {"http://user:pw@host.example/", true, "http", "host.example", 80},
      {"HTTPS://h.example", true, "https", "h.example", 443},
      {"ftp://files.example/x", true, "ftp", "files.example", 21},
      {"http://127.0.0.1:8001", true, "http", "127.0.0.1", 8001},
      {"\"Members\"", false, "", "", 0},
      {"Members", false, "", "", 0},
      {"mailto:someone@example.org", false, "", "", 0},
      {"http:/one.slash/", false, "", "", 0},
      {"http://", false, "", "", 0},
      {"127.0.0.1:8001/", false, "", "", 0},
  };
  for (const Case& c : cases) {
    ServerKey key;
    ASSERT_EQ(ServerKeyOfUrl(c.text, &key), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(key.scheme, c.scheme) << c.text;
    EXPECT_EQ(key.host, c.host) << c.text;
    EXPECT_EQ(key.port, c.port) << c.text;
    // The written form reads back to the same server.
    ServerKey again;
    // ServerKeyUrl and ServerKeyOfUrl must be inverses for every accepted key.
    ASSERT_TRUE(ServerKeyOfUrl(ServerKeyUrl(key), &again)) << ServerKeyUrl(key);
    EXPECT_EQ(again, key) << ServerKeyUrl(key);
  }
}

TEST(ServerKeyUrl, LeavesOutOnlyTheSchemesDefaultPort) {
  EXPECT_EQ(ServerKeyUrl({"http", "h.example", 80}), "http://h.example/");
  // Port 443 is written out for http because it is not http's default; the path is always "/".
  EXPECT_EQ(ServerKeyUrl({"http", "h.example", 443}), "http://h.example:443/");
  EXPECT_EQ(ServerKeyUrl({"https", "h.example", 443}), "https://h.example/");
}

TEST(SplitBoundName, TakesAUrlThenTheRealm) {
  struct Case {
    const char* name;
    bool ok;
    const char* url;
    const char* realm;
  } cases[] = {
      {"http://127.0.0.1:8002/ \"Members\"", true, "http://127.0.0.1:8002/", "\"Members\""},
      {"http://h.example/  My Realm", true, "http://h.example/", "My Realm"},
      {"http://h.example/\t\"R\"", true, "http://h.example/", "\"R\""},
      {"http://h.example/", false, "", ""},
      {"\"Members\"", false, "", ""},
      {"My Realm", false, "", ""},
      {"Realm http://h.example/", false, "", ""},
  };
  for (const Case& c : cases) {
    ServerKey server;
    std::string realm;
    ASSERT_EQ(SplitBoundName(c.name, &server, &realm), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(ServerKeyUrl(server), c.url) << c.name;
    EXPECT_EQ(realm, c.realm) << c.name;
  }
}

TEST_F(CredentialsTest, ConfiguredCredentialGoesToTheStartingServersOnly) {
  GrantConfigured("Y29uZjpwdw==", "\"Members\"", false);
  // Without a scheme the start is bound as http, as the first case below shows.
  BindStartingUrl("127.0.0.1:8001/index.html");  // typed without a scheme
  BindStartingUrl("http://Start.Example.org/");
  BindStartingUrl("mailto:nobody@example.org");  // names no server
  // A credentials table entry keyed by a server URL also binds that server, with its port.
  TableInsert(kTableCredentials, "http://listed.example.org:8080/", "bGlzdDpwdw==", 2);
  struct Case {
    const char* service;
    const char* written;
    const char* canonical;
    int port;
    // Scheme and host compare in any case. Port, scheme and the written name must all match, so an
    // alias that shares the canonical name is refused.
    bool allowed;
  } cases[] = {
      {"http:", "127.0.0.1", "127.0.0.1", 8001, true},
      {"http:", "127.0.0.1", "127.0.0.1", 8002, false},          // another port
      {"http:", "start.example.org", "start.example.org", 80, true},
      {"HTTP:", "START.example.ORG", "start.example.org", 80, true},
      {"https:", "start.example.org", "start.example.org", 80, false},  // another scheme
      {"http:", "alias.example.org", "start.example.org", 80, false},   // same address, other name
      {"http:", "listed.example.org", "listed.example.org", 8080, true},  // named by an Authorize line
      {"http:", "listed.example.org", "listed.example.org", 80, false},
      {"http:", "evil.example.org", "evil.example.org", 80, false},
  };
  for (const Case& c : cases) {
    UrlRecord r;
    Record(&r, c.service, c.written, c.canonical, c.port);
    EXPECT_EQ(CredentialAllowed(&r, "Y29uZjpwdw=="), c.allowed) << c.service << c.written << ":" << c.port;
  }
}

TEST_F(CredentialsTest, NamedHostRestrictionWidensTheConfiguredBindingByName) {
  GrantConfigured("Y29uZjpwdw==", "\"Members\"", false);
  struct Case {
    const char* restriction;
    int restriction_port;
    bool named;
    const char* written;
    const char* canonical;
    int port;
    bool allowed;
  } cases[] = {
      {".example.org", 80, true, "www.example.org", "www.example.org", 80, true},
      {".example.org", 80, true, "deep.www.example.org", "deep.www.example.org", 8080, true},
      {".example.org", 80, true, "example.org", "example.org", 80, false},  // the bare domain is outside
      {".example.org", 80, true, "evilexample.org", "evilexample.org", 80, false},
      {".example.org", 80, true, "other.net", "www.example.org", 80, false},  // alias inside by address only
      {"inside.example.net", 8080, true, "inside.example.net", "inside.example.net", 8080, true},
      {"inside.example.net", 8080, true, "inside.example.net", "inside.example.net", 80, false},
      // Taken from the first queued URL (which may be a foreign one after a
      // resume), not named: no wider binding.
      {"inside.example.net", 8080, false, "inside.example.net", "inside.example.net", 8080, false},
      {"none", 80, true, "inside.example.net", "inside.example.net", 80, false},
  };
  for (const Case& c : cases) {
    DstrSet(kDstrHostRestriction, c.restriction);
    g_settings.HostRestrictionPort = c.restriction_port;
    g_settings.HostRestrictionNamed = c.named;
    UrlRecord r;
    Record(&r, "http:", c.written, c.canonical, c.port);
    EXPECT_EQ(CredentialAllowed(&r, "Y29uZjpwdw=="), c.allowed)
        << c.restriction << (c.named ? " named " : " derived ") << c.written << ":" << c.port;
  }
}

TEST_F(CredentialsTest, TypedCredentialIsBoundToTheNameItWasTypedFor) {
  UrlRecord asked;
  Record(&asked, "http:", "a.example.org", "a.example.org", 8080);
  // The typed grant binds the record's scheme, written name and port. Below, another name with the
  // same canonical server, or another port, is refused.
  GrantTyped("dHlwZWQ6cHc=", &asked);
  struct Case {
    const char* written;
    const char* canonical;
    int port;
    bool allowed;
  } cases[] = {{"a.example.org", "a.example.org", 8080, true},
               {"other-name.example.org", "a.example.org", 8080, false},
               {"a.example.org", "a.example.org", 80, false}};
  for (const Case& c : cases) {
    UrlRecord r;
    Record(&r, "http:", c.written, c.canonical, c.port);
    EXPECT_EQ(CredentialAllowed(&r, "dHlwZWQ6cHc="), c.allowed) << c.written << ":" << c.port;
  }
  // Asked with false, BoundServers lists the one typed binding; asked with true, it lists none for
  // this credential.
  const std::vector<ServerKey> bound = BoundServers("dHlwZWQ6cHc=", false);
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(ServerKeyUrl(bound[0]), "http://a.example.org:8080/");
  EXPECT_TRUE(BoundServers("dHlwZWQ6cHc=", true).empty());
}

}  // namespace

// With IPv6 on, a starting URL with a bracketed literal binds the server the
// URL parser makes of it, whatever form the address was written in.
TEST_F(CredentialsTest, BracketedIpv6StartingServerIsBoundInCanonicalForm) {
  // With IPv6 enabled, the bracketed literal is parsed and its host is stored in the compressed
  // bracketed form, however many zero groups were written.
  g_settings.IPv6 = true;
  ServerKey key;
  ASSERT_TRUE(ServerKeyOfUrl("http://[0:0::1]:8080/a.html", &key));
  EXPECT_EQ(key.host, "[::1]");
  EXPECT_EQ(key.port, 8080);
  GrantConfigured("Y29uZjpwdw==", "\"Members\"", false);
  BindStartingUrl("http://[0:0:0::1]:8080/index.html");
  struct Case {
    const char* host;
    int port;
    bool allowed;
  } cases[] = {{"[::1]", 8080, true}, {"[::1]", 8081, false}, {"[::2]", 8080, false}, {"localhost", 8080, false}};
  for (const Case& c : cases) {
    UrlRecord r;
    Record(&r, "http:", c.host, c.host, c.port);
    EXPECT_EQ(CredentialAllowed(&r, "Y29uZjpwdw=="), c.allowed) << c.host << ":" << c.port;
  }
}
