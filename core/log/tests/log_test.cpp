// The log writer: threshold, stamp, verbatim text, the console echo, and the
// fallback to the error file and then to the console.
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "log_fixture.h"

namespace kpx::log {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Kept as a string beside the compiled regex so that tests can append the expected message and
// match a whole line. [ \d]{2}\d accepts milliseconds padded with blanks, such as "  7".
const std::string kStampPattern = R"(\d{4}/\d{2}-\d{2}:\d{2}:\d{2}:\d{2}:[ \d]{2}\d - )";
const std::regex kStamp(kStampPattern);

TEST(LogFormatTest, StampHasAFourDigitYearAndBlankPaddedMilliseconds) {
  platform::LocalTime t;
  t.year = 2009, t.month = 2, t.day = 8, t.hour = 7, t.minute = 2, t.second = 5;
  t.milliseconds = 7;
  EXPECT_EQ(FormatStamp(t), "2009/02-08:07:02:05:  7 - ");
  t.milliseconds = 123;
  EXPECT_EQ(FormatStamp(t), "2009/02-08:07:02:05:123 - ");
  EXPECT_EQ(FormatTraceTime(t), "2009/02/08-07:02:05:123");
}

struct LevelCase {
  int outputLevel;
  int messageLevel;
  bool written;
};

class LogLevelTest : public LogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevelTest, WrittenOnlyUpToTheOutputLevel) {
  Settings().outputLevel = GetParam().outputLevel;
  CaptureStdout();
  Log(GetParam().messageLevel, false, "line %d\n", 1);
  LogText(GetParam().messageLevel, false, false, MainLogPath(), "text\n");
  const std::string console = GetCapturedStdout();
  EXPECT_EQ(ReadFile(MainLogPath()), GetParam().written ? "line 1\ntext\n" : "");
  EXPECT_EQ(console, GetParam().written ? "line 1\n" : "");
}

// Equal levels are written, and an output level of -1 silences even level 0.
INSTANTIATE_TEST_SUITE_P(Log, LogLevelTest,
                         ::testing::Values(LevelCase{0, 0, true}, LevelCase{0, 2, false},
                                           LevelCase{2, 2, true}, LevelCase{3, 2, true},
                                           LevelCase{-1, 0, false}));

TEST_F(LogTest, StampedMessageIsStampedInTheFileAndOnTheConsole) {
  CaptureStdout();
  Log(0, true, "MSG: %s\n", "hello");
  const std::string console = GetCapturedStdout();
  const std::string file = ReadFile(MainLogPath());
  EXPECT_TRUE(std::regex_match(file, std::regex(kStampPattern + "MSG: hello\n"))) << file;
  EXPECT_TRUE(std::regex_search(console, kStamp)) << console;
  EXPECT_NE(console.find("MSG: hello\n"), std::string::npos);
}

TEST_F(LogTest, PercentInTheTextIsKeptVerbatim) {
  CaptureStdout();
  // LogText takes finished text and does no formatting, so even %% stays two characters. Log
  // formats only its format string, so the %d inside the argument survives as well.
  LogText(0, false, true, MainLogPath(), "100% done %s %d %%\n");
  Log(0, false, "%s\n", "50% of %d");
  GetCapturedStdout();
  EXPECT_EQ(ReadFile(MainLogPath()), "100% done %s %d %%\n50% of %d\n");
}

TEST_F(LogTest, LongMessageIsCutAtTheMaximum) {
  // 70000 characters overflow the stack buffer, take the second formatting pass and are then cut
  // to 65535. With no stamp, the file size is exactly the text length.
  Log(0, false, "%s", std::string(70000, 'a').c_str());
  EXPECT_EQ(ReadFile(MainLogPath()).size(), 65535u);
}

TEST_F(LogTest, EchoOverrideShowsMessagesThatAskedForNoEcho) {
  CaptureStdout();
  LogText(0, false, false, MainLogPath(), "quiet\n");
  // The override affects only the console: the file receives all three messages, the console just
  // the one logged while it was on.
  SetEchoOverride(true);
  LogText(0, false, false, MainLogPath(), "banner\n");
  SetEchoOverride(false);
  LogText(0, false, false, MainLogPath(), "quiet again\n");
  EXPECT_EQ(GetCapturedStdout(), "banner\n");
  EXPECT_EQ(ReadFile(MainLogPath()), "quiet\nbanner\nquiet again\n");
}

TEST_F(LogTest, UnwritableLogGoesToTheErrorFileWithoutEcho) {
  // Without its directory the main log cannot be opened, while the error file lies outside that
  // directory and still can.
  std::filesystem::remove_all(platform::NativePath(paths::GetFilePath(paths::kDataDir)));
  CaptureStdout();
  Log(0, false, "MSG: lost %d\n", 7);
  Log(0, true, "MSG: stamped\n");
  EXPECT_EQ(GetCapturedStdout(), "");
  const std::string error = ReadFile(ErrorLogPath());
  const std::string failed = "KPX: Error Opening Output File " + MainLogPath() + "\n";
  // 12 is the length of "MSG: lost 7\n". The first message is unstamped, so its failure line and
  // text can be compared exactly; what follows belongs to the second message.
  EXPECT_EQ(error.substr(0, failed.size() + 12), failed + "MSG: lost 7\n") << error;
  const std::string rest = error.substr(failed.size() + 12);
  // A stamped message stamps both lines, the failure line and its own. The dot does not match a
  // newline, so .* stays within the first line.
  EXPECT_TRUE(std::regex_match(rest, std::regex(kStampPattern + "KPX: Error Opening Output File .*\n" +
                                                    kStampPattern + "MSG: stamped\n")))
      << rest;
}

TEST_F(LogTest, WithoutTheErrorFileBothLinesGoToTheConsole) {
  std::filesystem::remove_all(root_ / "c");
  // A directory in the error file's place makes opening it for append fail, which leaves only the
  // console.
  std::filesystem::create_directories(root_ / "c" / "KPX_error.dat" / "blocked");  // not a file
  CaptureStdout();
  Log(0, false, "MSG: %s\n", "nowhere");
  // The failure line names the error file, the last path tried, not the main log.
  EXPECT_EQ(GetCapturedStdout(),
            "KPX: Error Opening Backup Output File " + ErrorLogPath() + "\nMSG: nowhere\n");
}

TEST_F(LogTest, FallbackHonoursTheThreshold) {
  std::filesystem::remove_all(platform::NativePath(paths::GetFilePath(paths::kDataDir)));
  // The level is tested before any file is opened, so a dropped message must not create the error
  // file either.
  Log(2, false, "detail\n");
  EXPECT_FALSE(platform::IsRegularFile(ErrorLogPath()));
}

TEST_F(LogTest, MessagesOfTwoThreadsNeverMixInsideALine) {
  constexpr int kMessages = 300;
  auto writer = [](char tag) {
    // Each line is one letter repeated 60 times behind a stamp, so text from the other thread
    // inside a line breaks the pattern.
    for (int i = 0; i < kMessages; ++i)
      LogText(0, true, false, MainLogPath(), std::string(60, tag) + "\n");
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  std::istringstream lines(ReadFile(MainLogPath()));
  const std::regex whole(kStampPattern + "(a{60}|b{60})");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  // Two writers of 300 messages must leave 600 lines; the count catches lost messages, which the
  // pattern alone would miss.
  EXPECT_EQ(count, 2 * kMessages);
}

}  // namespace
}  // namespace kpx::log
