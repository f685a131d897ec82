/*
 * Tests ReadLine, the line editor, and the prompts built on it: the starting questions and the
 * credential prompt. Keys come from a ScreenCapture and the echo is compared byte for byte, so
 * each erased character shows as "\b \b". Settings and dynamic strings are reset for every test,
 * and the cases that share a test clear the strings they read, so an earlier answer never becomes
 * a later default.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crawlmere/config/config_state.h"
#include "crawlmere/base/dstr.h"
#include "crawlmere/tui/key_commands.h"
#include "crawlmere/tui/tui_state.h"
#include "tests/tui/screen_capture.h"

namespace {

class LineEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings = Settings{};
    DstrInit();
  }
  void TearDown() override { DstrFreeAll(); }
  ScreenCapture screen_;
};

TEST_F(LineEditor, EditsTheLineKeyByKey) {
  struct Case {
    const char* held;     // text the string holds before
    const char* initial;  // initial text passed, or none
    std::string keys;
    const char* result;
    std::string echo;
  };
  // The held text is offered as the default and echoed as if typed; an initial text replaces it.
  // 0x7f and 0x08 both erase one character, and erasing an empty line echoes nothing. Control-U
  // (0x15) erases the whole line, one "\b \b" per character. Empty lines are skipped and leading
  // blanks are dropped unechoed. Trailing blanks are echoed but dropped from the result.
  const Case cases[] = {
      {"", nullptr, "abc\r", "abc", "abc\r\n"},
      {"", nullptr, "abc\n", "abc", "abc\r\n"},
      {"", nullptr, "ab\x7f" "c\r", "ac", "ab\b \bc\r\n"},
      {"", nullptr, "ab\bc\r", "ac", "ab\b \bc\r\n"},
      {"", nullptr, "\x7f\x08z\r", "z", "z\r\n"},                 // nothing to erase
      {"", nullptr, "abc\x15" "de\r", "de", "abc\b \b\b \b\b \bde\r\n"},
      {"", nullptr, " \t x\r", "x", "x\r\n"},                      // leading blanks ignored
      {"", nullptr, "\r\n\rhi\r", "hi", "hi\r\n"},                 // an empty answer cannot be given
      {"", nullptr, "a b  \r", "a b", "a b  \r\n"},                // trailing blanks dropped
      {"old", nullptr, "\r", "old", "old\r\n"},                    // the held text is the default
      {"old", "5", "\r", "5", "5\r\n"},                            // the initial text replaces it
      {"5", "5", "\x7f" "7\r", "7", "5\b \b7\r\n"},
  };
  for (const Case& c : cases) {
    DstrSet(kDstrScratch, c.held);
    screen_.Keys(c.keys);
    // ReadLine's return and the string itself are both checked, so the result must be stored in
    // the dynamic string passed in as well as returned.
    EXPECT_STREQ(ReadLine(kDstrScratch, c.initial), c.result) << c.keys;
    EXPECT_STREQ(DstrText(kDstrScratch), c.result);
    EXPECT_EQ(screen_.Take(), c.echo) << c.keys;
  }
}

TEST_F(LineEditor, StartingQuestionsInOrder) {
  DstrSet(kDstrRestrictHost, "yes");
  g_settings.RestrictDepth = 3;
  // Only the host default ("yes") and the depth (3) were set. The subtree default "no" comes from
  // the prompts themselves.
  screen_.Keys(
      "http://www.example.com\r"  // starting URL, no path
      "/tmp/mirror\r"             // local path
      "\r"                        // host restriction: keep "yes"
      "\r"                        // subtree: keep "no"
      "\r");                      // depth: keep 3
  AskStartingQuestions(kDstrStartUrl);
  // A URL with no path gets "/" appended.
  EXPECT_STREQ(DstrText(kDstrStartUrl), "http://www.example.com/");
  EXPECT_STREQ(DstrText(kDstrLocalPath), "/tmp/mirror");
  EXPECT_STREQ(DstrText(kDstrRestrictHost), "yes");
  EXPECT_STREQ(DstrText(kDstrRestrictPath), "no");
  EXPECT_EQ(g_settings.RestrictDepth, 3);
  EXPECT_EQ(screen_.Take(),
            "Enter starting URL: http://www.example.com\r\n"
            "Enter local path to store files [\"none\" for log files only]: /tmp/mirror\r\n"
            "Host restriction [yes|no|host|.domain]: yes\r\n"
            "Should the host's subtree be restricted [yes|no|/path]: no\r\n"
            "Enter maximum depth [0 for unlimited]: 3\r\n");
}

TEST_F(LineEditor, SubtreeQuestionOnlyAfterAYesOrTrueHost) {
  struct Case {
    const char* host;
    bool asked;
  };
  // These cases ask about the subtree after "yes", "Yes", "true" and "T". They do not ask after
  // "no", a host name or a .domain, and RestrictPath then stays "no".
  const Case cases[] = {{"yes", true}, {"Yes", true}, {"true", true}, {"T", true},
                        {"no", false}, {"www.example.com", false}, {".example.com", false}};
  for (const Case& c : cases) {
    DstrSet(kDstrRestrictHost, "");
    DstrClear(kDstrLocalPath);
    DstrClear(kDstrStartUrl);
    // The subtree default "no" is erased before the answer is typed.
    screen_.Keys(std::string("http://h/\r/m\r") + c.host + "\r" + (c.asked ? "\x15/docs\r" : "") + "\r");
    AskStartingQuestions(kDstrStartUrl);
    const std::string text = screen_.Take();
    EXPECT_EQ(text.find("subtree") != std::string::npos, c.asked) << c.host;
    EXPECT_STREQ(DstrText(kDstrRestrictPath), c.asked ? "/docs" : "no") << c.host;
  }
}

TEST_F(LineEditor, StartingAnswersAreNormalised) {
  struct Case {
    const char* url;
    const char* path;
    const char* depth;
    const char* url_after;
    const char* path_after;
    int depth_after;
  };
  // "none" in any case, with or without quotes, gives an empty local path, but "none-of-it" is
  // kept. Backslashes become slashes, a port is kept, and "/" is added when there is no path. A
  // depth that is not a number gives 0.
  const Case cases[] = {
      {"http://host", "none", "2", "http://host/", "", 2},
      {"http://host/dir/page.html", "NONE", "0", "http://host/dir/page.html", "", 0},
      {"http:\\\\host\\dir\\", "\"none\"", "x", "http://host/dir/", "", 0},
      {"http:\\\\host", "\"None\"", "15", "http://host/", "", 15},
      {"http://host:8080", "none-of-it", "1", "http://host:8080/", "none-of-it", 1},
  };
  for (const Case& c : cases) {
    DstrSet(kDstrRestrictHost, "");
    DstrClear(kDstrLocalPath);
    DstrClear(kDstrStartUrl);
    g_settings.RestrictDepth = 0;
    // The depth default "0" is erased before the answer is typed.
    screen_.Keys(std::string(c.url) + "\r" + c.path + "\rno\r\x15" + c.depth + "\r");
    AskStartingQuestions(kDstrStartUrl);
    EXPECT_STREQ(DstrText(kDstrStartUrl), c.url_after) << c.url;
    EXPECT_STREQ(DstrText(kDstrLocalPath), c.path_after) << c.path;
    EXPECT_EQ(g_settings.RestrictDepth, c.depth_after) << c.depth;
    screen_.Take();
  }
}

TEST_F(LineEditor, CredentialsUnattendedArePlaceholder) {
  g_settings.Interactive = 0;
  // Unattended, the answer becomes "-:-" and nothing is written, even though keys are queued.
  screen_.Keys("alice\rsecret\r");
  AskCredentials("realm", "Members", kDstrAuthAnswer);
  EXPECT_STREQ(DstrText(kDstrAuthAnswer), "-:-");
  EXPECT_EQ(screen_.Take(), "");
}

// The terminal never echoes while a credential is typed (the editor shows
// the user name itself), and the prompt hands back single-key mode for the
// key commands.
TEST_F(LineEditor, CredentialsKeepEchoOffAndEndInSingleKeys) {
  g_settings.Interactive = 1;
  screen_.Keys("alice\rs3cr3t\r");
  AskCredentials("realm", "Members", kDstrAuthAnswer);
  EXPECT_STREQ(DstrText(kDstrAuthAnswer), "alice:s3cr3t");
  // The console records each mode switch as an event. The first must be "noecho", "echo" must
  // never occur, and the last cbreak/nocbreak switch must be "cbreak".
  const std::vector<std::string>& events = screen_.console().events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "echo"), 0);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "noecho");
  const auto last_mode = std::find_if(events.rbegin(), events.rend(),
                                      [](const std::string& e) { return e == "cbreak" || e == "nocbreak"; });
  ASSERT_NE(last_mode, events.rend());
  EXPECT_EQ(*last_mode, "cbreak");
}

TEST_F(LineEditor, CredentialsAskedWithoutShowingThePassword) {
  g_settings.Interactive = 1;
  // A held answer must not be offered as the default the way ReadLine offers one. The stored
  // answer is user name, a colon, then the password, spaces kept.
  DstrSet(kDstrAuthAnswer, "olduser:oldsecret");  // the last answer must not show
  screen_.Keys("alice\rs3cr3t pass\r");
  AskCredentials("proxy realm", "Members Only", kDstrAuthAnswer);
  EXPECT_STREQ(DstrText(kDstrAuthAnswer), "alice:s3cr3t pass");
  const std::string text = screen_.Take();
  EXPECT_EQ(text,
            "\n\r\n\rPassword required for proxy realm: Members Only\n\r"
            "  Enter user name: alice\r\n"
            "  Enter password: \n\r");
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("oldsecret"), std::string::npos);
}

TEST_F(LineEditor, RealmFromTheServerIsShownWithoutControlBytes) {
  g_settings.Interactive = 1;
  screen_.Keys("u\rp\r");
  // The escape and the BEL byte in the server's realm are each written as one '?', and the rest of
  // the text is kept.
  AskCredentials("realm", "\"\x1b]2;owned\x07Gate\"", kDstrAuthAnswer);
  EXPECT_EQ(screen_.Take(),
            "\n\r\n\rPassword required for realm: \"?]2;owned?Gate\"\n\r"
            "  Enter user name: u\r\n"
            "  Enter password: \n\r");
  EXPECT_STREQ(DstrText(kDstrAuthAnswer), "u:p");
}

}  // namespace
