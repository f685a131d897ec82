/*
 * Tests how ResolveServer registers the host of a URL record in the servers table, and how
 * KnownAddress and Connect use those entries later. Each resolve sets the record's shared server
 * text and typed text, rewrites kDstrParseServer to the registered name and updates the server
 * counters. It can also add an entry keyed by the dotted address whose value is the name. Fixtures
 * build on NetTest's reset state and swap a fake resolver or transport into g_session, restoring
 * it before the base TearDown. Connect and ConnectTargetWithoutLookup are checked to agree on
 * where a request goes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "crawlmere/base/dstr.h"
#include "crawlmere/base/named_table.h"
#include "crawlmere/base/statistics.h"
#include "crawlmere/core/core_state.h"
#include "crawlmere/core/session.h"
#include "crawlmere/net/resolver.h"
#include "tests/net/net_test_env.h"
#include "tests/support/fake_resolver.h"
#include "tests/support/fake_transport.h"

namespace {

class ResolverTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // Past the depth limit, so that no robots.txt is fetched from a server
    // these tests did not start.
    g_settings.RestrictDepth = 1;
  }
  // Fills in only what resolving needs: the service, a depth past the limit set above, and port
  // 80. The host goes in through kDstrParseServer, which ResolveServer reads and may rewrite, and
  // the return value is the server's state.
  int Resolve(UrlRecord* r, const char* host, const char* service = "http:") {
    r->Service = service;
    r->Depth = 5;
    r->Port = 80;
    DstrSet(kDstrParseServer, host);
    return ResolveServer(r, kDstrParseServer);
  }
};

TEST_F(ResolverTest, NameIsRegisteredWithItsAddress) {
  EXPECT_EQ(KnownAddress("localhost"), -1);  // nothing known yet, and no query
  UrlRecord r;
  EXPECT_EQ(Resolve(&r, "LocalHost"), kResolvedName);
  ASSERT_NE(r.Server, nullptr);
  EXPECT_STREQ(r.Server, "localhost");
  EXPECT_STREQ(r.RealServer, "localhost");
  EXPECT_STREQ(DstrText(kDstrParseServer), "localhost");
  EXPECT_NE(r.Flags & FLAG_NEW_SERVER, 0);
  const TableEntry* address = TableFind(kTableServers, "127.0.0.1", 1);
  ASSERT_NE(address, nullptr);
  EXPECT_STREQ(address->Value(), "localhost");
  EXPECT_EQ(KnownAddress("localhost"), static_cast<std::int64_t>(inet_addr("127.0.0.1")));
  EXPECT_EQ(KnownAddress("LOCALHOST"), static_cast<std::int64_t>(inet_addr("127.0.0.1")));
  EXPECT_EQ(StatValue(kStatServers), 1);
  EXPECT_EQ(StatValue(kStatInvalidServers), 0);

  // Met again: no count, same shared text.
  UrlRecord again;
  // A second resolve reuses the registered text, so the pointers compare equal rather than just
  // the strings.
  EXPECT_EQ(Resolve(&again, "localhost"), kResolvedName);
  EXPECT_EQ(again.Server, r.Server);
  EXPECT_EQ(again.Flags & FLAG_NEW_SERVER, 0);
  EXPECT_EQ(StatValue(kStatServers), 1);
}

// Because the address entry points back to "localhost", the dotted form becomes an alias. Server
// is the name's text, RealServer keeps what was typed, and the parse string is rewritten to the
// name.
TEST_F(ResolverTest, AddressOfAKnownServerIsAnAlias) {
  UrlRecord first;
  ASSERT_EQ(Resolve(&first, "localhost"), kResolvedName);
  UrlRecord alias;
  EXPECT_EQ(Resolve(&alias, "127.0.0.1"), kResolvedName);
  EXPECT_EQ(alias.Server, first.Server);
  EXPECT_STREQ(alias.RealServer, "127.0.0.1");
  EXPECT_STREQ(DstrText(kDstrParseServer), "localhost");
  EXPECT_EQ(alias.Flags & FLAG_NEW_SERVER, 0);
}

// With virtual hosts on, the matching address entry is not used as an alias, so the dotted address
// becomes a second new server and the counter reaches 2.
TEST_F(ResolverTest, VirtualHostsSharingAnAddressStayApart) {
  g_settings.VirtualHosts = true;
  UrlRecord first;
  ASSERT_EQ(Resolve(&first, "localhost"), kResolvedName);
  UrlRecord second;
  EXPECT_EQ(Resolve(&second, "127.0.0.1"), kResolvedName);
  EXPECT_STREQ(second.Server, "127.0.0.1");
  EXPECT_STREQ(second.RealServer, "127.0.0.1");
  EXPECT_STREQ(DstrText(kDstrParseServer), "127.0.0.1");
  EXPECT_NE(second.Flags & FLAG_NEW_SERVER, 0);
  EXPECT_STREQ(first.Server, "localhost");
  // The first name keeps its known address: no look-up at each connect.
  EXPECT_EQ(KnownAddress("localhost"), static_cast<std::int64_t>(inet_addr("127.0.0.1")));
  EXPECT_EQ(StatValue(kStatServers), 2);
}

// When the restriction allows only localhost on port 80, a name outside it is registered without
// any query. It gets no address and is not counted invalid.
TEST_F(ResolverTest, VirtualHostsLeaveNamesTheRestrictionRefusesUnresolved) {
  g_settings.VirtualHosts = true;
  g_settings.HostRestrictionPort = 80;
  DstrSet(kDstrHostRestriction, "localhost");
  UrlRecord refused;
  // A name that no name service knows: had it been asked, the name would be
  // registered as unresolved and counted invalid.
  EXPECT_EQ(Resolve(&refused, "refused.invalid"), kResolvedName);
  EXPECT_STREQ(refused.Server, "refused.invalid");
  EXPECT_EQ(KnownAddress("refused.invalid"), -1);
  EXPECT_EQ(StatValue(kStatInvalidServers), 0);
  EXPECT_EQ(TableCount(kTableServers), 1);  // no address entry
  UrlRecord allowed;
  EXPECT_EQ(Resolve(&allowed, "localhost"), kResolvedName);
  EXPECT_NE(TableFind(kTableServers, "127.0.0.1", 1), nullptr);
}

// An address that no entry maps to becomes a server named by itself, and it gets no address entry
// for itself.
TEST_F(ResolverTest, UnknownDottedAddressIsRegisteredUnderItself) {
  UrlRecord r;
  EXPECT_EQ(Resolve(&r, "127.0.0.2"), kResolvedName);
  EXPECT_STREQ(r.Server, "127.0.0.2");
  EXPECT_STREQ(r.RealServer, "127.0.0.2");
  EXPECT_EQ(TableCount(kTableServers), 1);  // no address entry
  EXPECT_EQ(StatValue(kStatServers), 1);
}

// With look-ups off, the name is neither lowercased nor given an address.
TEST_F(ResolverTest, WithoutLookupsTheNameKeepsItsCase) {
  g_settings.DNSLookup = 0;
  UrlRecord r;
  EXPECT_EQ(Resolve(&r, "Intranet.Example"), kResolvedName);
  EXPECT_STREQ(r.Server, "Intranet.Example");
  EXPECT_EQ(TableCount(kTableServers), 1);
  EXPECT_EQ(KnownAddress("Intranet.Example"), -1);
}

// A non-http service returns kResolvedAddress and adds no address entry. A later http resolve of
// the same name adds the address, turns the name entry into kResolvedName and counts again, so the
// total is 2.
TEST_F(ResolverTest, OtherServicesAreRegisteredAndResolvedLater) {
  UrlRecord ftp;
  EXPECT_EQ(Resolve(&ftp, "localhost", "ftp:"), kResolvedAddress);
  EXPECT_EQ(TableFind(kTableServers, "127.0.0.1", 1), nullptr);
  UrlRecord http;
  EXPECT_EQ(Resolve(&http, "localhost"), kResolvedName);
  EXPECT_NE(TableFind(kTableServers, "127.0.0.1", 1), nullptr);
  EXPECT_EQ(TableFind(kTableServers, "localhost", 1)->type, kResolvedName);
  EXPECT_EQ(StatValue(kStatServers), 2);
}

// An empty host still returns kResolvedName but sets neither pointer.
TEST_F(ResolverTest, EmptyHostLeavesNoServer) {
  UrlRecord r;
  EXPECT_EQ(Resolve(&r, ""), kResolvedName);
  EXPECT_EQ(r.Server, nullptr);
  EXPECT_EQ(r.RealServer, nullptr);
}

// Plain TEST with no fixture, since numbers and dotted forms are decoded directly. A signed
// decimal is taken modulo 2^32 and returned in network order, so -1 is all ones and 4294967297 =
// 2^32 + 1 gives 1. Empty text, a lone sign and an unknown name give -1.
TEST(KnownAddress, NumbersAndDottedAddressesNeedNoQuery) {
  struct Case {
    const char* name;
    std::int64_t expected;
  } cases[] = {
      {"2130706433", htonl(2130706433u)},
      {"+1", htonl(1u)},
      {"-1", htonl(0xFFFFFFFFu)},
      {"4294967297", htonl(1u)},  // kept to 32 bits
      {"10.1.2.3", inet_addr("10.1.2.3")},
      {"", -1},
      {"+", -1},
      {"no.such.name", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(KnownAddress(c.name), c.expected) << c.name;
}

// Names that do not resolve: the session's resolver knows only localhost,
// so no query leaves the machine.
class UnresolvedTest : public ResolverTest {
 protected:
  // The fake knows only localhost. The session's resolver is saved before it is replaced, and
  // TearDown restores it before the base teardown clears the tables.
  void SetUp() override {
    ResolverTest::SetUp();
    resolver_.Add("localhost", {"127.0.0.1"});
    saved_ = g_session->resolver;
    g_session->resolver = &resolver_;
  }
  void TearDown() override {
    g_session->resolver = saved_;
    ResolverTest::TearDown();
  }
  FakeResolver resolver_;
  NameResolver* saved_ = nullptr;
};

// The failed name is registered as kUnresolved and counted both as a server and as invalid.
// Connect then fails from that entry and logs a different message.
TEST_F(UnresolvedTest, DottedNameIsRegisteredUnresolved) {
  UrlRecord r;
  EXPECT_EQ(Resolve(&r, "nowhere.invalid"), kUnresolved);
  EXPECT_STREQ(r.Server, "nowhere.invalid");
  EXPECT_EQ(TableFind(kTableServers, "nowhere.invalid", 1)->type, kUnresolved);
  EXPECT_NE(LocalLog().find("<br><B>Unable to resolve host: nowhere.invalid</B>\n"), std::string::npos);
  EXPECT_EQ(StatValue(kStatServers), 1);
  EXPECT_EQ(StatValue(kStatInvalidServers), 1);
  EXPECT_EQ(Connect(&r), -1);
  EXPECT_NE(LocalLog().find("<br><B>Previously unresolved host: nowhere.invalid</B>\n"), std::string::npos);
}

TEST_F(UnresolvedTest, ShortNameIsTriedOnceWithWwwAndCom) {
  UrlRecord r;
  EXPECT_EQ(Resolve(&r, "nosuchhost"), kResolvedName);
  EXPECT_STREQ(DstrText(kDstrParseServer), "www.nosuchhost.com");
  EXPECT_STREQ(r.Server, "www.nosuchhost.com");
  EXPECT_STREQ(r.RealServer, "nosuchhost");
  const TableEntry* short_name = TableFind(kTableServers, "nosuchhost", 1);
  ASSERT_NE(short_name, nullptr);
  EXPECT_STREQ(short_name->Value(), "www.nosuchhost.com");
  EXPECT_EQ(TableFind(kTableServers, "www.nosuchhost.com", 1)->type, kUnresolved);
  std::string log = LocalLog();
  EXPECT_NE(log.find("<br><B>Unable to resolve host: nosuchhost.  Trying: www.nosuchhost.com</B>\n"
                     "<br><B>Unable to resolve host: www.nosuchhost.com</B>\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(StatValue(kStatServers), 1);
  EXPECT_EQ(StatValue(kStatInvalidServers), 1);
  EXPECT_EQ(Connect(&r), -1);
}

// Every look-up goes to the session's resolver: the names asked, in order,
// for names it knows and names it does not.
TEST_F(UnresolvedTest, LookUpsGoToTheSessionResolver) {
  // Order matters: the second case finds the name the first one registered.
  resolver_.Add("intranet.example", {"10.0.0.7"});
  struct Case {
    const char* host;
    int state;
    std::vector<std::string> asked;
  } cases[] = {
      {"Intranet.Example", kResolvedName, {"intranet.example"}},
      {"intranet.example", kResolvedName, {}},  // known now: no query
      {"10.0.0.8", kResolvedName, {}},          // an address needs none
      {"nowhere.invalid", kUnresolved, {"nowhere.invalid"}},
      {"nosuchhost", kResolvedName, {"nosuchhost", "www.nosuchhost.com"}},
  };
  // Only the queries made during this case are compared, by slicing asked() from its size before
  // the call.
  for (const Case& c : cases) {
    const std::size_t before = resolver_.asked().size();
    UrlRecord r;
    EXPECT_EQ(Resolve(&r, c.host), c.state) << c.host;
    const std::vector<std::string> asked(resolver_.asked().begin() + static_cast<long>(before),
                                         resolver_.asked().end());
    EXPECT_EQ(asked, c.asked) << c.host;
  }
  EXPECT_EQ(KnownAddress("intranet.example"), static_cast<std::int64_t>(inet_addr("10.0.0.7")));
}

// With a proxy active, the proxy resolves names, so an unknown name is accepted with no log line
// and no invalid count.
TEST_F(UnresolvedTest, WithAProxyNothingIsReported) {
  g_settings.ProxyActive = true;
  g_settings.ProxyHost = "127.0.0.1";
  g_settings.ProxyAddress = inet_addr("127.0.0.1");
  g_settings.ProxyPort = 9;
  UrlRecord r;
  EXPECT_EQ(Resolve(&r, "nowhere.invalid"), kResolvedName);
  EXPECT_EQ(LocalLog().find("Unable to resolve"), std::string::npos);
  EXPECT_EQ(StatValue(kStatInvalidServers), 0);
}

}  // namespace

namespace {

// "address:port" of a target, as the fake transport writes its connects.
std::string TargetText(const ConnectTarget& target) {
  // Reads the address as IPv4 and converts the address and port from network order.
  const auto* in = reinterpret_cast<const sockaddr_in*>(&target.address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
}

class ConnectTargetTest : public ResolverTest {
 protected:
  // Saves the session's transport and swaps in the fake, so connects are recorded instead of sent;
  // TearDown restores it.
  void SetUp() override {
    ResolverTest::SetUp();
    saved_ = g_session->transport;
    g_session->transport = &transport_;
  }
  void TearDown() override {
    g_session->transport = saved_;
    ResolverTest::TearDown();
  }
  FakeTransport transport_;
  Transport* saved_ = nullptr;
};

// Where a request can be sent ahead is exactly where Connect goes, and only
// when no name has to be looked up for it.
TEST_F(ConnectTargetTest, IsWhereConnectGoesWhenKnownWithoutALookUp) {
  // The port is changed after resolving, to show the target takes the record's current port with
  // the registered address.
  UrlRecord known;
  ASSERT_EQ(Resolve(&known, "localhost"), kResolvedName);  // registered with its address
  known.Port = 8080;
  UrlRecord dotted;
  FillRecord(&dotted, "127.0.0.2", 81, "/");
  struct Case {
    const char* what;
    UrlRecord* record;
    bool proxy;
    const char* expected;  // null: not known without a look-up
  } cases[] = {
      {"a registered name", &known, false, "127.0.0.1:8080"},
      {"a dotted address", &dotted, false, "127.0.0.2:81"},
      {"through the proxy", &dotted, true, "127.0.0.3:3128"},
  };
  // Each case compares the computed target with the connect the fake transport records. The empty
  // answer is queued first so Connect returns 0, and the connection is closed so the next case
  // opens a new one. Through the proxy, the proxy's address and port replace the record's.
  for (const Case& c : cases) {
    g_settings.ProxyActive = c.proxy;
    g_settings.ProxyHost = "127.0.0.3";
    g_settings.ProxyAddress = inet_addr("127.0.0.3");
    g_settings.ProxyPort = 3128;
    ConnectTarget target;
    ASSERT_TRUE(ConnectTargetWithoutLookup(c.record, &target)) << c.what;
    EXPECT_EQ(TargetText(target), c.expected) << c.what;
    EXPECT_FALSE(target.tls) << c.what;
    transport_.Answer("");
    ASSERT_EQ(Connect(c.record), 0) << c.what;
    EXPECT_EQ(transport_.targets().back(), c.expected) << c.what;
    CloseConnection(c.record);
  }
  g_settings.ProxyActive = false;
  // The log stays empty, so no connect needed a look-up or failed.
  EXPECT_EQ(LocalLog(), "");
}

// A name with no entry and one registered as kUnresolved both give false. No message is logged and
// the transport records no connect.
TEST_F(ConnectTargetTest, IsUnknownForANameNotYetResolvedOrUnresolvable) {
  UrlRecord unknown;
  FillRecord(&unknown, "name.example", 80, "/");
  ConnectTarget target;
  EXPECT_FALSE(ConnectTargetWithoutLookup(&unknown, &target));
  TableInsert(kTableServers, "gone.example", nullptr, kUnresolved);
  UrlRecord gone;
  FillRecord(&gone, "gone.example", 80, "/");
  EXPECT_FALSE(ConnectTargetWithoutLookup(&gone, &target));
  // Nothing was reported and nothing connected.
  EXPECT_EQ(LocalLog(), "");
  EXPECT_TRUE(transport_.targets().empty());
}

}  // namespace
