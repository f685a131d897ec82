/*
 * Tests ExpandTemplate and ShellQuote: how each placeholder takes a record field, time formats in
 * UTC and local time, the 1022-character limit and the kCommandCut flag, the flags and files of
 * temporary names, and quoting of remote values, checked at last by running the expansions under
 * /bin/sh and /bin/bash. SetUp pins TZ to UTC so local-time formats print the same instant as the
 * UTC ones.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "crawlmere/apps/command_template.h"
#include "crawlmere/url/url_record.h"

namespace {

// 2000-12-31 23:59:59 UTC.
constexpr std::time_t kEndOf2000 = 978307199;

class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // tzset makes the new TZ apply to the local-time conversions that follow.
    setenv("TZ", "UTC0", 1);
    tzset();
    r_.Service = "http:";
    r_.Server = "www.example.org";
    r_.RealServer = "example.org";
    r_.Port = 80;
    r_.OldPath = "/a/b.html";
    r_.NewFile = "/m/a/b.html";
    r_.Depth = 3;
    r_.Content = "text/html";
    r_.Time = kEndOf2000;
  }
  // flags starts at -1 so a test sees ExpandTemplate set it; any file a %f or %F made is removed.
  std::string Expand(const char* command_template, int* flags = nullptr) {
    std::string out, name;
    int f = -1;
    ExpandTemplate(&r_, command_template, &out, &f, &name);
    if (flags != nullptr) *flags = f;
    if (!name.empty()) unlink(name.c_str());
    return out;
  }
  UrlRecord r_;
};

TEST_F(TemplateTest, PlaceholdersTakeTheRecordFields) {
  // No Referer or ServerType is set, so %p and %P fall back to the record's own URL and file and
  // %H to unknown; %x is kept, a trailing % is kept, % followed by a space drops both, and an
  // unknown {format} after %T keeps the default format and prints the braces as text.
  struct Case {
    const char* command_template;
    const char* expected;
  } cases[] = {
      {"view %l", "view /m/a/b.html"},
      {"view %s", "view /m/a/b.html"},
      {"%c", "text/html"},
      {"%d", "3"},
      {"%h", "www.example.org"},
      {"%H", "unknown"},
      {"%r", "/a/b.html"},
      {"%u", "http://www.example.org/a/b.html"},
      {"%p", "http://www.example.org/a/b.html"},  // no referer: the URL itself
      {"%P", "/m/a/b.html"},                     // no referer: the file itself
      {"100%%", "100%"},
      {"a% b", "ab"},
      {"%x stays", "%x stays"},
      {"ends with %", "ends with %"},
      {"%t", "Sun, 31 Dec 2000 23:59:59 GMT"},
      {"%t{iso8601c}", "20001231T235959Z"},
      {"%t{ISO8601C}", "20001231T235959 GMT"},
      {"%t{iso8601}", "2000-12-31 23:59:59Z"},
      {"%T{ISO8601}", "2000-12-31 23:59:59"},
      {"%T{rfc850}", "Sunday, 31-Dec-00 23:59:59"},
      {"%T{ansi-c}", "Sun Dec 31 23:59:59 2000"},
      {"%T{rfc822}", "Sun, 31 Dec 2000 23:59:59"},
      {"%T{seconds}", "978307199"},
      {"%t{seconds}", "978307199"},  // local time is UTC here
      {"%T{other}", "Sun, 31 Dec 2000 23:59:59{other}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.command_template), c.expected) << c.command_template;
}

TEST_F(TemplateTest, RefererFieldsWhenThereIsOne) {
  r_.Referer = "http://www.example.org/index.html";
  r_.RefererPath = "/m/index.html";
  r_.ServerType = "Apache/1.3";
  EXPECT_EQ(Expand("%p %P %H"), "http://www.example.org/index.html /m/index.html Apache/1.3");
}

TEST_F(TemplateTest, LocalTimeZoneAppliesToUpperCaseOnly) {
  setenv("TZ", "EST5", 1);
  tzset();
  // EST5 is five hours behind UTC: %T prints 18:59:59, %t and %T{seconds} keep the UTC instant,
  // and %t{seconds} gains 5 × 3600 = 18000, 978307199 + 18000 = 978325199.
  EXPECT_EQ(Expand("%T{iso8601}"), "2000-12-31 18:59:59");
  EXPECT_EQ(Expand("%t{iso8601}"), "2000-12-31 23:59:59Z");
  EXPECT_EQ(Expand("%T{seconds}"), "978307199");
  // The UTC breakdown read back as local time is off by the zone's offset.
  EXPECT_EQ(Expand("%t{seconds}"), "978325199");
}

TEST_F(TemplateTest, MissingContentTypeEndsTheCommand) {
  r_.Content = "";
  // An empty content type stops the expansion at %c, keeping only the text before it.
  EXPECT_EQ(Expand("%c then more"), "");
  EXPECT_EQ(Expand("before %c after"), "before ");
}

TEST_F(TemplateTest, InsertionsStopAtTheLimit) {
  std::string long_name(600, 'n');
  r_.NewFile = "/" + long_name;  // 601 characters
  // Two fit (1202 > 1022 for the second): the command stops before it.
  std::string out = Expand("%l %l");
  EXPECT_EQ(out, "/" + long_name + " ");
  // A depth needs room for 25 characters.
  std::string plain(1000, 'p');
  // 1000 + 25 = 1025 passes 1022, so the depth and all after it are dropped; with 997 the reserve
  // ends exactly at 1022 and the 3 is written.
  EXPECT_EQ(Expand((plain + "%d tail").c_str()), plain);
  std::string fits(997, 'p');
  EXPECT_EQ(Expand((fits + "%d").c_str()), fits + "3");
  // A literal %% needs one character, 1021 + 1 = 1022, and fits; %x is kept as two, 1023, and is
  // dropped.
  EXPECT_EQ(Expand((std::string(1021, 'p') + "%%").c_str()), std::string(1021, 'p') + "%");
  EXPECT_EQ(Expand((std::string(1021, 'p') + "%x").c_str()), std::string(1021, 'p'));
}

TEST_F(TemplateTest, RemoteValuesAreQuotedForTheShell) {
  struct Case {
    const char* new_file;
    const char* expected;
  } cases[] = {
      {"/m/a/b.html", "cat /m/a/b.html"},
      {"/m/a/x@y%20z+1=2:3,4_5-6.html", "cat /m/a/x@y%20z+1=2:3,4_5-6.html"},
      {"/m/a b.html", "cat '/m/a b.html'"},
      {"/m/$(rm -rf ~).html", "cat '/m/$(rm -rf ~).html'"},
      {"/m/`id`;x|y&z", "cat '/m/`id`;x|y&z'"},
      {"/m/it's.html", "cat '/m/it'\\''s.html'"},
      {"/m/new\nline", "cat '/m/new\nline'"},
  };
  for (const auto& c : cases) {
    r_.NewFile = c.new_file;
    // Only letters, digits and @%+=:,./_- pass bare; any other character puts the whole value in
    // single quotes, a ' inside becoming '\'' and a newline staying as it is.
    EXPECT_EQ(Expand("cat %l"), c.expected) << c.new_file;
  }
  r_.Content = "text/html; charset=x";
  EXPECT_EQ(Expand("%c"), "'text/html; charset=x'");
}

TEST(ShellQuote, PlainTextStaysAsItIs) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"abcXYZ019", "abcXYZ019"}, {"@%+=:,./_-", "@%+=:,./_-"}, {"", ""},        {"a b", "'a b'"},
      {"'", "''\\'''"},           {"a\"b", "'a\"b'"},           {"*?[]", "'*?[]'"}, {"~user", "'~user'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellQuote(c.value), c.expected) << c.value;
}

TEST_F(TemplateTest, TemporaryNameIsAPrivateNewFile) {
  std::string out, name;
  int flags = 0;
  ExpandTemplate(&r_, "sort %f", &out, &flags, &name);
  // %f sets flag 1 and expands to the file's name; the file already exists, owned by the user with
  // mode 0600, its base name starting with clmr.
  EXPECT_EQ(flags, 1);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(out, "sort " + name);
  const char* base = std::strrchr(name.c_str(), '/');
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(std::string(base + 1).rfind("clmr", 0), 0u);
  struct stat st {};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, getuid());
  unlink(name.c_str());

  std::string first_out, last;
  ExpandTemplate(&r_, "cp %F %F", &first_out, &flags, &last);
  // %F adds flag 2, 3 in all; each %F makes a new file and only the last remains.
  EXPECT_EQ(flags, 3);
  // Only the last name made is returned; the earlier one does not remain.
  std::string earlier = first_out.substr(3, first_out.find(' ', 3) - 3);
  EXPECT_NE(earlier, last);
  EXPECT_NE(access(earlier.c_str(), F_OK), 0);
  EXPECT_EQ(access(last.c_str(), F_OK), 0);
  unlink(last.c_str());
}

TEST_F(TemplateTest, TemporaryNameThatDoesNotFitIsDiscarded) {
  std::string out, name;
  int flags = 0;
  // The name would not fit after 1015 characters, so it is left out and its file not kept; flags
  // hold kCommandCut alone.
  ExpandTemplate(&r_, (std::string(1015, 'p') + "%f").c_str(), &out, &flags, &name);
  EXPECT_EQ(out, std::string(1015, 'p'));
  EXPECT_EQ(flags, kCommandCut);  // no copy wanted, and not to be run
  EXPECT_TRUE(name.empty());
}

}  // namespace

namespace {

// What the command prints when run by the given shell (from a pipe, so
// without a terminal).
std::string RunShell(const char* shell, const std::string& command) {
  // The whole script passes as one quoted -c argument; error output is dropped so only printed
  // text is compared.
  std::string line = std::string(shell) + " -c " + ShellQuote(command) + " 2>/dev/null";
  std::FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return "(no shell)";
  std::string printed;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) printed.append(buffer, n);
  pclose(pipe);
  return printed;
}

}  // namespace

// Each template places the path where the shell reads it differently; each
// hostile path tries to leave that place. Whatever the pairing, the shell
// prints the path's exact bytes and runs nothing of it.
TEST_F(TemplateTest, RemoteValuesStayDataWhereverTheTemplatePutsThem) {
  char dir_template[] = "/tmp/clmr-quote-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string marker = dir + "/pwned";
  // ${IFS} puts a space into the touch command without a literal space.
  const std::string touch = "touch${IFS}" + marker;
  struct Place {
    const char* command_template;
    const char* before;  // printed before the path
    const char* after;   // printed after it
  } places[] = {
      {"printf '[%%s]' %r", "[", "]"},
      {"printf '[%%s]' \"URL %r\"", "[URL ", "]"},
      {"printf '[%%s]' 'URL %r'", "[URL ", "]"},
      {"printf '[%%s]' \"it's %r\"", "[it's ", "]"},
      {"printf '[%%s]' a\"b\"%r'c'", "[ab", "c]"},
      {"printf '[%%s]' \\\"%r", "[\"", "]"},
      {"printf '[%%s]' \"$(printf '%%s' %r)\"", "[", "]"},
      {"printf '[%%s]' \"$(printf '%%s' \"in $((1+1)) %r\")\"", "[in 2 ", "]"},
      {"printf '[%%s]' \"`printf '%%s' %r`\"", "[", "]"},
      {"printf '[%%s]' \"`printf '%%s' \\\"%r\\\"`\"", "[", "]"},
      {"printf '[%%s]' \"${CLMR_UNSET_VARIABLE:-%r}\"", "[", "]"},
      {"printf '[%%s]' ${CLMR_UNSET_VARIABLE:-%r}", "[", "]"},
      {"printf '[%%s]' x # %r", "[x", "]"},
  };
  // Each value tries one way out: closing a single or double quote, command substitution,
  // backquotes, a backslash before a quote or at the end, a brace or parenthesis, a newline, or
  // glob, tilde, variable and brace characters; the last is a plain path.
  const std::string values[] = {
      "/a$(" + touch + ").html",
      "/`" + touch + "`",
      "/x';" + touch + ";'",
      "/x\";" + touch + ";\"",
      "/x\\\";" + touch + ";#",
      "/x}$(" + touch + ")",
      "/x)$(" + touch + ")",
      "/x\\`" + touch + "\\`",
      "/x\\",
      "/line\n" + touch + "\nend",
      "/$HOME*?[a]~ {b,c} !x",
      "/plain/path.html",
  };
  // One shell run per place and shell: the commands of all the values, each
  // followed by a separator line.
  const char* shells[] = {"/bin/sh", "/bin/bash"};
  for (const char* shell : shells) {
    // A shell that is not installed is skipped.
    if (access(shell, X_OK) != 0) continue;
    for (const Place& place : places) {
      SCOPED_TRACE(std::string(shell) + " | " + place.command_template);
      std::string script, expected;
      for (const std::string& value : values) {
        r_.OldPath = value;
        int flags = -1;
        // The echo after each command ends the printf output with a newline, so each value gives
        // one line.
        script += Expand(place.command_template, &flags) + "\necho\n";
        // 0 means not cut and no temporary name.
        EXPECT_EQ(flags, 0) << value;
        const bool comment = std::strstr(place.command_template, "# %r") != nullptr;
        // For the place after #, only [x] is printed.
        expected += comment ? std::string("[x]\n") : place.before + value + place.after + "\n";
      }
      EXPECT_EQ(RunShell(shell, script), expected) << script;
      // Checked after each place, and the marker removed before the next, so one creation cannot
      // hide behind another.
      EXPECT_NE(access(marker.c_str(), F_OK), 0) << script;
      ::unlink(marker.c_str());
    }
  }
  ::rmdir(dir.c_str());
}

// A command that does not fit is marked, so that it is never run cut short
// (a path cut back to its directory).
TEST_F(TemplateTest, CommandThatDoesNotFitIsMarkedCut) {
  struct Case {
    std::string command_template;
    std::string old_path;
    bool cut;
  } cases[] = {
      {"rm -rf /cache/%r", "/" + std::string(900, 'a'), false},
      {"echo %u %l > /dev/null; rm -rf /cache/%r", "/" + std::string(490, 'a'), true},
      {"rm -rf /cache/%r", "/" + std::string(1020, 'a'), true},
      {std::string(1022, 'p'), "/", false},
      {std::string(1023, 'p'), "/", true},
      {std::string(1020, 'p') + "%d", "/", true},
      {std::string(1021, 'p') + "%x", "/", true},
      {"%c then more", "/", false},  // no content type ends the command, cut or not
  };
  // 901 + 14 = 915 characters fit; the 491-character path in %u, %l and %r overflows; 1022 plain
  // characters fit and 1023 are cut; 1020 leave no room for a depth's 25; and a missing content
  // type ends the command without the cut flag.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_template.substr(0, 60));
    r_.OldPath = c.old_path;
    // Only the %c case gets an empty content type.
    r_.Content = c.command_template.starts_with("%c") ? "" : "text/html";
    int flags = -1;
    Expand(c.command_template.c_str(), &flags);
    EXPECT_EQ((flags & kCommandCut) != 0, c.cut);
  }
}
