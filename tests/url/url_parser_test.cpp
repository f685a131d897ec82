#include "crawlmere/url/url_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "crawlmere/core/admission.h"
#include "crawlmere/url/url_record.h"
#include "tests/url/url_fixture.h"

namespace {

bool SameNoCase(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

std::string Text(const char* text) { return text != nullptr ? text : "(none)"; }

}  // namespace

TEST(SchemeLength, CountsALeadingSchemeWordFollowedByAColon) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"http://x", 4},      {"HTTP:", 4},         {"a+b-c.d:x", 7}, {"mailto:joe@x", 6},
      {"1http:", 0},        {"http", 0},          {"ht tp:", 0},    {"", 0},
      {"/http:", 0},        {"www.example.com:8080/x", 15},         {"x:", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(SchemeLength(c.text), c.expected) << c.text;
  EXPECT_EQ(SchemeLength(nullptr), 0);
}

TEST(DefaultPort, LooksTheServiceUpByItsLongestPrefix) {
  const struct {
    const char* service;
    int expected;
  } cases[] = {
      {"http:", 80},   {"HTTP:", 80},  {"https:", 443},  {"HTTPS:", 443},     {"ftp:", 21},
      {"gopher:", 70}, {"telnet:", 23}, {"mailto:", 0},  {"javascript:", 0}, {"", 0},
      {"httpx:", 80},  // "http" is a prefix of it
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultPort(c.service), c.expected) << c.service;
  EXPECT_EQ(DefaultPort(nullptr), 0);
}

TEST(ResolveAgainstBase, JoinsReferencesWithTheBaseUrl) {
  const struct {
    const char* reference;
    const char* base;
    const char* expected;
  } cases[] = {
      {"", "http://h/a/b.html", "http://h/a/b.html"},
      {"//o.example.com/x", "http://h/a/b.html", "http://o.example.com/x"},
      {"/x", "http://h/a/b.html?q=1", "http://h/x"},
      {"/x", "http://h:81", "http://h:81/x"},
      {"x.html", "http://h/a/b.html", "http://h/a/x.html"},
      {"?q", "http://h/a/b.html", "http://h/a/?q"},
      {"x", "http://h", "http://h/x"},
      {"x", "http://h/", "http://h/x"},
      {"../x", "http://h/a/b/", "http://h/a/b/../x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveAgainstBase(c.reference, c.base), c.expected) << c.reference << " on " << c.base;
  }
}

class ParseUrlTest : public UrlLayerTest {
 protected:
  std::unique_ptr<UrlRecord> Parse(const char* text, UrlRecord* referrer = nullptr) {
    auto record = std::make_unique<UrlRecord>();
    record->Service = "";
    EXPECT_EQ(ParseUrl(record.get(), text, referrer), record.get());
    return record;
  }
};

TEST_F(ParseUrlTest, ReadsStartingUrls) {
  const struct {
    const char* text;
    const char* service;
    const char* server;
    int port;
    const char* old_path;
    const char* url;
  } cases[] = {
      {"HTTP://www.example.com/a/b.html#top", "http:", "www.example.com", 80, "/a/b.html",
       "http://www.example.com/a/b.html"},
      {"https://secure.example.com/x", "https:", "secure.example.com", 443, "/x", "https://secure.example.com/x"},
      {"https://secure.example.com:80/x", "https:", "secure.example.com", 80, "/x",
       "https://secure.example.com:80/x"},
      {"http://www.example.com:80/x", "http:", "www.example.com", 80, "/x", "http://www.example.com/x"},
      {"http://www.example.com:8080/x", "http:", "www.example.com", 8080, "/x", "http://www.example.com:8080/x"},
      {"http://www.example.com:65535/x", "http:", "www.example.com", 65535, "/x", "http://www.example.com:65535/x"},
      {"http://www.example.com:1/x", "http:", "www.example.com", 1, "/x", "http://www.example.com:1/x"},
      {"http://www.example.com:00080/x", "http:", "www.example.com", 80, "/x", "http://www.example.com/x"},
      {"http://user:secret@www.example.com/x", "http:", "www.example.com", 80, "/x", "http://www.example.com/x"},
      {"www.example.com/dir/page.html", "http:", "www.example.com", 80, "/dir/page.html",
       "http://www.example.com/dir/page.html"},
      {"http://h/a/./b/../c", "http:", "h", 80, "/a/c", "http://h/a/c"},
      {"http://h", "http:", "h", 80, "/", "http://h/"},
      {"http://h/a/..", "http:", "h", 80, "/", "http://h/"},
      {"http:\\\\h\\a\\b.html", "http:", "h", 80, "/a/b.html", "http://h/a/b.html"},
      {"http:///x", "http:", "localhost", 80, "/x", "http://localhost/x"},
      {"http://h/cgi/q?a=b/c", "http:", "h", 80, "/cgi/q?a=b/c", "http://h/cgi/q?a=b/c"},
  };
  for (const auto& c : cases) {
    auto record = Parse(c.text);
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(SameNoCase(record->Service, c.service)) << Text(record->Service);
    EXPECT_STREQ(Text(record->Server).c_str(), c.server);
    EXPECT_EQ(record->Port, c.port);
    EXPECT_EQ(record->OldPath, c.old_path);
    EXPECT_EQ(UrlString(record.get()), c.url);
    EXPECT_EQ(record->Depth, 1);
    EXPECT_EQ(record->Status, 400);
    EXPECT_EQ(record->Length, -1);
    EXPECT_EQ(record->Flags & FLAG_BAD_URL, 0);
  }
}

TEST_F(ParseUrlTest, KeepsTheServiceWordAsFirstStored) {
  auto record = Parse("HTTP://www.example.com/a");
  EXPECT_STREQ(record->Service, "http:");
  EXPECT_TRUE(IsHttp(record.get()));
  auto other = Parse("FTP://files.example.com/pub/");
  auto again = Parse("ftp://files.example.com/pub/");
  EXPECT_STREQ(other->Service, "FTP:");
  EXPECT_EQ(other->Service, again->Service);  // one shared copy
  EXPECT_EQ(other->Port, 21);
  EXPECT_FALSE(IsHttp(other.get()));
}

TEST_F(ParseUrlTest, ServerNamesAreSharedBetweenRecords) {
  auto a = Parse("http://www.example.com/a");
  auto b = Parse("http://WWW.EXAMPLE.COM/b");
  EXPECT_EQ(a->Server, b->Server);
}

TEST_F(ParseUrlTest, DottedNameWithPortAndNoSlashesIsASchemeWord) {
  auto record = Parse("www.example.com:8080/x");
  EXPECT_STREQ(record->Service, "www.example.com:");
  EXPECT_EQ(record->Port, 0);
  EXPECT_FALSE(IsHttp(record.get()));
}

TEST_F(ParseUrlTest, BadPortWarnsAndKeepsTheDefault) {
  auto record = Parse("http://h:abc/x");
  EXPECT_EQ(record->Port, 80);
  EXPECT_EQ(record->OldPath, "abc/x");
  EXPECT_EQ(UrlString(record.get()), "http://h/abc/x");
  const std::string warning = "<br><font color=RED>Warning: Bad port number.  Using 80 instead.</font>\n";
  EXPECT_EQ(Log(kLogLocal), warning);
  EXPECT_EQ(Log(kLogRemote), warning);
}

TEST_F(ParseUrlTest, BuildsRawAndMappedLocalNames) {
  const struct {
    const char* local_path;
    const char* text;
    const char* new_file;
    const char* new_path;
  } cases[] = {
      {"", "http://h/a/b.html", "h/a/b.html", "/h/a/b.html"},
      {"", "http://h/dir/", "h/dir/index.html", "/h/dir/index.html"},
      {"", "http://h", "h/index.html", "/h/index.html"},
      {"", "http://h:8080/x", "h_8080/x", "/h_8080/x"},
      {"", "http://h/cgi/q?a=b/c", "h/cgi/q_a_b_c", "/h/cgi/q_a_b_c"},
      {"", "http://h/my file.html", "h/my_file.html", "/h/my_file.html"},
      {"", "http://h/a//b", "h/a/b", "/h/a/b"},
      {"/tmp/mirror", "http://h/x.html", "/tmp/mirror/h/x.html", "/h/x.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DstrSet(kDstrLocalPath, c.local_path);
    auto record = Parse(c.text);
    EXPECT_EQ(record->NewFile, c.new_file);
    EXPECT_EQ(record->NewPath, c.new_path);
  }
}

TEST_F(ParseUrlTest, DirectoryUrlGetsTheIndexNameOnlyLocally) {
  auto record = Parse("http://h/docs/");
  EXPECT_EQ(record->OldPath, "/docs/");
  EXPECT_EQ(record->NewFile, "h/docs/index.html");
  EXPECT_EQ(record->NewPath, "/h/docs/index.html");
}

TEST_F(ParseUrlTest, ResolvesLinksAgainstTheReferrer) {
  auto referrer = Parse("http://www.example.com/a/b/e.html");
  referrer->Depth = 3;
  const struct {
    const char* text;
    const char* server;
    const char* old_path;
  } cases[] = {
      {"../c/d.html", "www.example.com", "/a/c/d.html"},
      {"f.html", "www.example.com", "/a/b/f.html"},
      {"sub\\f.html", "www.example.com", "/a/b/sub/f.html"},
      {"/x.html", "www.example.com", "/x.html"},
      {"?q=1", "www.example.com", "/a/b/?q=1"},
      {"#top", "www.example.com", "/"},
      {"&{entity};", "www.example.com", "&{entity};"},
      {"//other.example.com/y", "other.example.com", "/y"},
      {"http://third.example.com", "third.example.com", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = Parse(c.text, referrer.get());
    EXPECT_STREQ(Text(record->Server).c_str(), c.server);
    EXPECT_EQ(record->OldPath, c.old_path);
    EXPECT_EQ(record->Depth, 4);
    EXPECT_EQ(record->RefererPath, referrer->NewFile);
  }
}

TEST_F(ParseUrlTest, RelativeLinkFollowsTheBaseUrl) {
  auto referrer = Parse("http://www.example.com/a/b/e.html");
  DstrSet(kDstrBaseUrl, "http://base.example.org/dir/page.html");
  auto record = Parse("rel.html", referrer.get());
  EXPECT_STREQ(Text(record->Server).c_str(), "base.example.org");
  EXPECT_EQ(record->OldPath, "/dir/rel.html");
  auto empty = Parse("", referrer.get());
  EXPECT_EQ(UrlString(empty.get()), "http://base.example.org/dir/page.html");
  auto absolute = Parse("http://z.example.net/q", referrer.get());
  EXPECT_STREQ(Text(absolute->Server).c_str(), "z.example.net");
}

TEST_F(ParseUrlTest, RefererIsTheVisitedEntryOfTheReferrer) {
  auto referrer = Parse("http://www.example.com/d/index.html");
  auto before = Parse("x.html", referrer.get());
  EXPECT_EQ(before->Referer, nullptr);  // not visited yet
  TableInsert(kTableVisited, "http://www.example.com/d/", "http://www.example.com/d/", 1);
  auto after = Parse("x.html", referrer.get());
  ASSERT_NE(after->Referer, nullptr);
  EXPECT_STREQ(after->Referer, "http://www.example.com/d/");
  EXPECT_EQ(after->Referer, TableValue(kTableVisited, "http://www.example.com/d/"));
  // The answer kept for the referrer's other links follows the table and
  // the referrer.
  auto other = Parse("http://www.example.com/e/index.html");
  EXPECT_EQ(Parse("y.html", other.get())->Referer, nullptr);
  EXPECT_EQ(Parse("z.html", referrer.get())->Referer, after->Referer);
  TableRemove(kTableVisited, "http://www.example.com/d/");
  EXPECT_EQ(Parse("x.html", referrer.get())->Referer, nullptr);
}

TEST_F(ParseUrlTest, UrlTypedDuringTheCrawlIsReferredByTheCurrentDocument) {
  auto current = Parse("http://www.example.com/a/page.html");
  TableInsert(kTableVisited, "http://www.example.com/a/page.html", "http://www.example.com/a/page.html", 1);
  SetCurrentRecord(current.get(), kQueueHypertext);
  auto typed = Parse("http://other.example.com/x");
  SetCurrentRecord(nullptr, 0);
  EXPECT_EQ(typed->Depth, 1);
  EXPECT_EQ(typed->RefererPath, current->NewFile);
  ASSERT_NE(typed->Referer, nullptr);
  EXPECT_STREQ(typed->Referer, "http://www.example.com/a/page.html");

  auto alone = Parse("http://other.example.com/y");
  EXPECT_EQ(alone->Referer, nullptr);
  EXPECT_EQ(alone->RefererPath, "");
}

TEST_F(ParseUrlTest, InheritsCredentialOnlyOnTheSameServerAndPort) {
  auto referrer = Parse("http://www.example.com/a/page.html");
  referrer->Credential = "dXNlcjpwdw==";
  referrer->Flags |= FLAG_CHECK_ONLY;
  const struct {
    const char* text;
    bool inherits;
  } cases[] = {
      {"b.html", true},
      {"http://www.example.com/c.html", true},
      {"http://www.example.com:8080/c.html", false},
      {"http://evil.example.net/c.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = Parse(c.text, referrer.get());
    EXPECT_EQ(record->Credential, c.inherits ? referrer->Credential : nullptr);
    EXPECT_TRUE(record->Flags & FLAG_CHECK_ONLY);
  }
}

TEST_F(ParseUrlTest, ParsingAgainResetsTheRecord) {
  auto record = Parse("http://www.example.com/a/page.html");
  record->Status = 200;
  record->Length = 1234;
  record->OldTime = 99;
  record->Flags = FLAG_NOFOLLOW | FLAG_ADMITTING;
  record->Credential = "dXNlcjpwdw==";
  ParseUrl(record.get(), "http://www.example.com/b/", nullptr);
  EXPECT_EQ(record->Status, 400);
  EXPECT_EQ(record->Length, -1);
  EXPECT_EQ(record->OldTime, 0);
  EXPECT_EQ(record->Flags & ~FLAG_NEW_SERVER, 0);
  EXPECT_EQ(record->OldPath, "/b/");
  EXPECT_EQ(record->NewFile, "www.example.com/b/index.html");
  EXPECT_STREQ(record->Credential, "dXNlcjpwdw==");  // same server: kept
  ParseUrl(record.get(), "http://elsewhere.example.org/", nullptr);
  EXPECT_EQ(record->Credential, nullptr);  // never carried to another server
}

TEST_F(ParseUrlTest, MailtoLinksGoToTheMailtoFile) {
  auto referrer = Parse("http://www.example.com/contact.html");
  auto mail = Parse("mailto:joe@example.com", referrer.get());
  EXPECT_STREQ(mail->Service, "mailto:");
  EXPECT_EQ(mail->Server, nullptr);
  EXPECT_EQ(mail->OldPath, "joe@example.com");
  EXPECT_EQ(UrlString(mail.get()), "mailto:joe@example.com");
  EXPECT_EQ(Log(kLogMailto), "joe@example.com\n");
  EXPECT_EQ(Log(kLogLocal), "");

  auto empty = Parse("mailto:", referrer.get());
  EXPECT_EQ(empty->OldPath, "");
  EXPECT_EQ(Log(kLogMailto), "joe@example.com\n\n");
  const std::string warning = "<br><font color=RED>Invalid \"mailto:\" reference.</font>\n";
  EXPECT_EQ(Log(kLogLocal), warning);
  EXPECT_EQ(Log(kLogRemote), warning);
}

TEST_F(ParseUrlTest, UrlTextWritesTheAbsoluteForm) {
  UrlRecord record;
  record.Service = "http:";
  record.Server = "h";
  record.Port = 80;
  record.OldPath = "x/y";
  EXPECT_EQ(UrlString(&record), "http://h/x/y");  // one "/" inserted
  EXPECT_STREQ(UrlText(&record, kDstrScratch), "http://h/x/y");
  EXPECT_STREQ(DstrText(kDstrScratch), "http://h/x/y");
  record.Port = 81;
  EXPECT_EQ(UrlString(&record), "http://h:81/x/y");
  record.Service = "";
  EXPECT_EQ(UrlString(&record), "http://h:81/x/y");
  record.Flags = FLAG_SCRIPT_ENTITY;
  record.OldPath = "&{code};";
  EXPECT_EQ(UrlString(&record), "&{code};");
  UrlRecord mail;
  mail.Service = "mailto:";
  mail.OldPath = "a@b";
  EXPECT_EQ(UrlString(&mail), "mailto:a@b");
  EXPECT_EQ(UrlText(nullptr, kDstrScratch), nullptr);
  EXPECT_EQ(UrlString(nullptr), "");
}

TEST_F(ParseUrlTest, HostileServerNamesStayInsideTheMirror) {
  DstrSet(kDstrLocalPath, "/tmp/mirror");
  for (const char* text : {"http://../x.html", "http://./x.html", "http://../", "http://..:8080/..",
                           "http://a/b/../../../../etc/passwd"}) {
    SCOPED_TRACE(text);
    auto record = Parse(text);
    const std::string prefix = "/tmp/mirror/";
    ASSERT_EQ(record->NewFile.compare(0, prefix.size(), prefix), 0) << record->NewFile;
    std::string rest = record->NewFile.substr(prefix.size()) + "/";
    for (std::size_t start = 0, slash; (slash = rest.find('/', start)) != std::string::npos; start = slash + 1) {
      const std::string component = rest.substr(start, slash - start);
      EXPECT_NE(component, ".") << record->NewFile;
      EXPECT_NE(component, "..") << record->NewFile;
    }
    EXPECT_EQ(record->NewPath.find("/../"), std::string::npos) << record->NewPath;
  }
  auto record = Parse("http://../x.html");
  EXPECT_EQ(record->NewFile, "/tmp/mirror/__/x.html");
}

TEST_F(ParseUrlTest, ServerDirectoryNeverTakesTheNameOfAProgramFile) {
  DstrSet(kDstrLocalPath, dir_.c_str());
  SetChannelFile(kLogLocal, (dir_ + "/locindex.html").c_str());
  DstrSet(kDstrRecoveryBase, (dir_ + "/restart").c_str());
  DstrSet(kDstrRecoveryExt, ".cfg");
  const struct {
    const char* url;
    const char* new_path;
  } cases[] = {
      {"http://restart.cfg/", "/restart.cfg@/index.html"},
      {"http://restart3.cfg/a.html", "/restart3.cfg@/a.html"},
      {"http://LocIndex.html/", "/LocIndex.html@/index.html"},
      {"http://restart.cfg:81/", "/restart.cfg_81/index.html"},
      {"http://www.example.com/restart.cfg/restart0.cfg", "/www.example.com/restart.cfg/restart0.cfg"},
  };
  for (const auto& c : cases) {
    auto record = Parse(c.url);
    EXPECT_EQ(record->NewPath, c.new_path) << c.url;
    EXPECT_EQ(record->NewFile, dir_ + c.new_path) << c.url;
  }
}

TEST_F(ParseUrlTest, HttpsIsADocumentServiceOnlyWithHttpsOn) {
  const struct {
    bool https;
    const char* text;
    const char* new_file;  // mapped only for document services
    const char* url;
  } cases[] = {
      {false, "https://h/my file.html", "h/my file.html", "https://h/my file.html"},
      {true, "https://h/my file.html", "h/my_file.html", "https://h/my file.html"},
      // 443 is not written into the local name: http and https of one host
      // share its directory.
      {true, "https://h:443/a.html", "h/a.html", "https://h/a.html"},
      {true, "https://h:8443/a.html", "h_8443/a.html", "https://h:8443/a.html"},
      {true, "http://h/a.html", "h/a.html", "http://h/a.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    g_settings.Https = c.https;
    auto record = Parse(c.text);
    EXPECT_EQ(IsDocumentService(record.get()), c.https || IsHttp(record.get()));
    EXPECT_EQ(record->NewFile, c.new_file);
    EXPECT_EQ(UrlString(record.get()), c.url);
  }
}

TEST_F(ParseUrlTest, OtherSchemeUrlNamesTheDocumentSharingTheLocalCopy) {
  g_settings.Https = true;
  const struct {
    const char* text;
    const char* other;  // empty: no document of the other scheme shares the copy
  } cases[] = {
      {"http://h/a.html", "https://h/a.html"},
      {"https://h/a.html", "http://h/a.html"},
      {"https://h:443/a.html", "http://h/a.html"},
      {"http://h:8443/d/?q=1", "https://h:8443/d/?q=1"},
      {"https://h:8443/d/", "http://h:8443/d/"},
      {"HTTP://H/A.html", "https://h/A.html"},
      // The other scheme's own port is left out of its local name, but not
      // out of this one's.
      {"http://h:443/a.html", ""},
      {"https://h:80/a.html", ""},
      {"ftp://h/a.html", ""},
      {"mailto:someone@h", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = Parse(c.text);
    const std::string other = OtherSchemeUrl(record.get());
    EXPECT_EQ(other, c.other);
    if (other.empty()) continue;
    // Both name one local copy.
    auto counterpart = Parse(other.c_str());
    EXPECT_EQ(counterpart->NewFile, record->NewFile);
    EXPECT_EQ(OtherSchemeUrl(counterpart.get()), UrlString(record.get()));
  }
}

TEST_F(ParseUrlTest, LinksWithoutSchemeInAnHttpsDocumentStayOnHttps) {
  const struct {
    bool https;
    const char* link;
    const char* url;
  } cases[] = {
      {true, "b.html", "https://www.example.com/a/b.html"},
      {true, "/c.html", "https://www.example.com/c.html"},
      {true, "//other.example.com/d.html", "https://other.example.com/d.html"},
      {true, "http://www.example.com/e.html", "http://www.example.com/e.html"},
      // Off, such a link is read as http, as it always was.
      {false, "//other.example.com/d.html", "http://other.example.com/d.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    g_settings.Https = c.https;
    auto referrer = Parse("https://www.example.com/a/page.html");
    auto record = Parse(c.link, referrer.get());
    EXPECT_EQ(UrlString(record.get()), c.url);
  }
}

TEST_F(ParseUrlTest, CredentialStaysWithItsScheme) {
  g_settings.Https = true;
  auto referrer = Parse("https://www.example.com:8443/a/page.html");
  referrer->Credential = "dXNlcjpwdw==";
  const struct {
    const char* text;
    bool inherits;
  } cases[] = {
      {"b.html", true},
      {"https://www.example.com:8443/c.html", true},
      // Same name and port, but in clear text.
      {"http://www.example.com:8443/c.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = Parse(c.text, referrer.get());
    EXPECT_EQ(record->Credential, c.inherits ? referrer->Credential : nullptr);
  }
}

TEST_F(ParseUrlTest, BracketedIpv6LiteralsWithIpv6On) {
  const struct {
    bool ipv6;
    const char* text;
    const char* server;
    int port;
    const char* url;
    const char* new_file;
  } cases[] = {
      {true, "http://[::1]:8080/x", "[::1]", 8080, "http://[::1]:8080/x", "ipv6@--1_8080/x"},
      // One written form for one address, so one directory across runs.
      {true, "http://[0:0::0:1]/x", "[::1]", 80, "http://[::1]/x", "ipv6@--1/x"},
      {true, "http://[2001:DB8::a]/", "[2001:db8::a]", 80, "http://[2001:db8::a]/", "ipv6@2001-db8--a/index.html"},
      {true, "http://[::1]:65535/x", "[::1]", 65535, "http://[::1]:65535/x", "ipv6@--1_65535/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    g_settings.IPv6 = c.ipv6;
    auto record = Parse(c.text);
    EXPECT_STREQ(Text(record->Server).c_str(), c.server);
    EXPECT_EQ(record->Port, c.port);
    EXPECT_EQ(UrlString(record.get()), c.url);
    EXPECT_EQ(record->NewFile, c.new_file);
    EXPECT_EQ(record->Flags & FLAG_BAD_URL, 0);
  }
}

TEST_F(ParseUrlTest, LinksNamingNoServerThatCouldBeAskedAreBadUrls) {
  // A bracketed host that is no address this run reads is never taken for
  // an empty host (which would ask the referrer's server, on port 80, for
  // a path made of the brackets), and a port must fit in 16 bits.
  const struct {
    bool ipv6;
    const char* text;
    const char* url;  // the link as written, fragment cut
  } cases[] = {
      {true, "http://[fe80::1%25lo]/", "http://[fe80::1%25lo]/"},
      {true, "http://[fe80::1%lo]/x", "http://[fe80::1%lo]/x"},
      {true, "http://[:::1]/", "http://[:::1]/"},
      {true, "http://[::1/", "http://[::1/"},
      {true, "http://[::1", "http://[::1"},
      {true, "http://[v1.x]/", "http://[v1.x]/"},
      {true, "http://[nonsense]/x#top", "http://[nonsense]/x"},
      {true, "http://[1.2.3.4]/", "http://[1.2.3.4]/"},
      {true, "http://[]/", "http://[]/"},
      {true, "http://user@[::1/x", "http://user@[::1/x"},
      {true, "https://[::1%25eth0]:8443/", "https://[::1%25eth0]:8443/"},
      {true, "http://[::1]:65536/", "http://[::1]:65536/"},
      // With IPv6 off no bracketed host is read, well formed or not.
      {false, "http://[::1]:8080/x", "http://[::1]:8080/x"},
      {false, "http://[fe80::1%25lo]/", "http://[fe80::1%25lo]/"},
      {false, "//[::1]/x", "http://[::1]/x"},
      // Ports outside 1 to 65535.
      {false, "http://h:65536/x", "http://h:65536/x"},
      {false, "http://h:99999999999999/x", "http://h:99999999999999/x"},
      {false, "http://h:0/x", "http://h:0/x"},
      {false, "https://h:70000/", "https://h:70000/"},
  };
  for (bool https : {false, true}) {
    for (bool with_referrer : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (with_referrer ? " in a page" : " alone") + (https ? ", Https on" : ""));
        g_settings.IPv6 = c.ipv6;
        g_settings.Https = https;
        auto referrer = Parse("http://www.example.com:8080/a/page.html");
        referrer->Credential = "dXNlcjpwdw==";
        auto record = Parse(c.text, with_referrer ? referrer.get() : nullptr);
        EXPECT_NE(record->Flags & FLAG_BAD_URL, 0);
        EXPECT_EQ(record->Server, nullptr);
        EXPECT_EQ(record->RealServer, nullptr);
        EXPECT_EQ(record->Credential, nullptr);
        EXPECT_EQ(UrlString(record.get()), c.url);
        EXPECT_EQ(record->NewFile, "");
        EXPECT_EQ(record->NewPath, "");
        // Parsed again as a good URL, the record forgets that it was bad.
        ParseUrl(record.get(), "http://www.example.com/b.html", nullptr);
        EXPECT_EQ(record->Flags & FLAG_BAD_URL, 0);
        EXPECT_EQ(UrlString(record.get()), "http://www.example.com/b.html");
      }
    }
  }
}

TEST_F(ParseUrlTest, AQueuedRecordParsedAgainLeavesItsQueueAsItWasQueued) {
  // A followed redirection parses the waiting head again: new names, a new
  // depth, its flags reset. The queue still knows it by the name and depth it
  // was queued under, and forgets both when the record leaves.
  UrlRecord* head = NewUrlRecord("http://h/a/first.html", nullptr);
  ASSERT_NE(head, nullptr);
  head->Depth = 3;
  QueueInsert(kQueueHypertext, head);
  const std::string queued_name = head->NewFile;
  auto referrer = Parse("http://h/deep/x.html");
  referrer->Depth = 7;
  ASSERT_EQ(ParseUrl(head, "http://h/b/second.html", referrer.get()), head);
  ASSERT_NE(head->NewFile, queued_name);
  ASSERT_EQ(head->Depth, 8);
  EXPECT_NE(head->Flags & FLAG_QUEUED, 0);

  UrlRecord probe;
  probe.NewFile = queued_name;
  EXPECT_EQ(IsQueued(kQueueHypertext, &probe), 1);
  probe.NewFile = head->NewFile;
  EXPECT_EQ(IsQueued(kQueueHypertext, &probe), 0);
  EXPECT_EQ(QueueCountAtDepth(kQueueHypertext, 3), 1);
  EXPECT_EQ(QueueCountAtDepth(kQueueHypertext, 8), 0);

  std::unique_ptr<UrlRecord> left(QueuePopHead(kQueueHypertext));
  ASSERT_EQ(left.get(), head);
  EXPECT_EQ(head->Flags & FLAG_QUEUED, 0);
  EXPECT_EQ(QueueCountAtDepth(kQueueHypertext, 3), 0);
  probe.NewFile = queued_name;
  EXPECT_EQ(IsQueued(kQueueHypertext, &probe), 0);
  // Queued again under its new name and depth.
  QueueInsert(kQueueHypertext, left.release());
  probe.NewFile = head->NewFile;
  EXPECT_EQ(IsQueued(kQueueHypertext, &probe), 1);
  EXPECT_EQ(QueueCountAtDepth(kQueueHypertext, 8), 1);
}
