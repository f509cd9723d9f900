/*
 * Unit tests of the command-line pieces of the run module: spotting the redraw command, sorting an
 * argument into a help, version or launch request, the stored timestamp form, and run's status
 * when no usable id is given. Each test calls one function directly; only the last goes through
 * run with the platform's file operations.
 */
#include "app/run.h"

#include "app/help.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(RedrawCommandTest, MatchesInAnyLetterCaseOnly) {
  for (const char* yes : {"/redraw", "/REDRAW", "/ReDraw"}) EXPECT_TRUE(is_redraw_command(yes));
  for (const char* no : {"", "redraw", "/redraw ", " /redraw", "/redra", "-redraw", "\\redraw"}) {
    EXPECT_FALSE(is_redraw_command(no)) << no;
  }
}

// Only the exact words a sysop types to ask a program are answered; every
// near miss is an id like any other.
TEST(RequestTest, HelpAndVersionInAnyLetterCaseOnly) {
  for (const char* help : {"--help", "--HELP", "-h", "-H", "/?", "-?", "/h", "/H", "/help", "/HELP"}) {
    EXPECT_EQ(request_of(help), Request::Help) << help;
  }
  for (const char* version : {"--version", "--Version", "-v", "-V", "/v", "/V", "/version", "/VERSION"}) {
    EXPECT_EQ(request_of(version), Request::Version) << version;
  }
  for (const char* id : {"", "--versions", "-help", "help", "/hh", "/?x", "-h ", "--", "/redraw",
                         "-=LORD=-", "-vv", "/ver"}) {
    EXPECT_EQ(request_of(id), Request::Launch) << id;
  }
  EXPECT_STREQ(answer_text(Request::Launch), "");
}

TEST(TimestampTest, HasTheStoredForm) {
  char now[TIME_CAP];
  timestamp_now(now);
  const std::string text = now;
  ASSERT_EQ(text.size(), 19u);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each position's expected character: '-' at 4 and 7, a space at 10, ':' at 13 and 16, and '9'
    // standing for any digit, as in "2024-03-01 20:15:00".
    const char expected = (i == 4 || i == 7) ? '-' : (i == 10) ? ' ' : (i == 13 || i == 16) ? ':' : '9';
    if (expected == '9') {
      EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
    } else {
      EXPECT_EQ(text[i], expected) << text;
    }
  }
}

TEST(RunTest, NoArgumentOrAnEmptyOneIsStatusOne) {
  const char* argv[] = {"gatetally", ""};
  // With argc 1 only the program name is passed; with argc 2 the id is empty. Both end with status
  // 1.
  EXPECT_EQ(run(1, argv, platform_file_ops()), 1);
  EXPECT_EQ(run(2, argv, platform_file_ops()), 1);
}

}  // namespace
