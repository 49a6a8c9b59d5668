/*
 * Checks the record that carries one command through the server: its text and code, the argument
 * lines in its body, the log, and the response file. A command file is read into the record, the
 * lines are taken from the body one at a time, and result and body go out again behind the
 * command's name. Several cases pin down limits and odd input, such as cut lines, zero bytes,
 * missing markers and stale files, because clients see the outcome.
 */
#include "kpx/protocol/command_record.h"

#include <gtest/gtest.h>

#include <string>

#include "kpx/protocol/command_table.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::protocol {
namespace {

using testsupport::TempRoot;

TEST(CommandRecord, SetCommandTextUpperCasesDropsLineFeedAndLooksUp) {
  CommandRecord r;
  r.SetCommandText("prim_laser_on\n");
  EXPECT_EQ(r.commandText, "PRIM_LASER_ON");
  EXPECT_EQ(r.commandCode, kPrimLaserOn);
  // Just the line feed is dropped. The space before it stays in the text, so the exact lookup
  // fails.
  r.SetCommandText("prim_laser_on \n");
  EXPECT_EQ(r.commandCode, kUnknownCommand);
  r.SetCommandText(std::string(70000, 'a'));
  EXPECT_EQ(r.commandText.size(), kMaxCommandText);
}

TEST(CommandRecord, ResetKeepsTextsButClearsTheRest) {
  CommandRecord r;
  r.SetCommandText("ALIGN_SETUP");
  r.AppendBody("x\n");
  r.resultCode = 3;
  r.loggingOn = true;
  r.ResetRecord();
  EXPECT_EQ(r.resultCode, -1);
  EXPECT_EQ(r.commandCode, -1);
  EXPECT_FALSE(r.loggingOn);
  EXPECT_TRUE(r.body.empty());
}

struct ArgumentCase {
  const char* name;
  std::string body;
  std::vector<std::pair<std::string, int>> lines;  // text and returned length, in order
};

class NextArgumentLineTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(NextArgumentLineTest, ReadsLineByLineThenEmpty) {
  CommandRecord r;
  r.AppendBody(GetParam().body);
  std::string line;
  for (const auto& [text, length] : GetParam().lines) {
    EXPECT_EQ(r.NextArgumentLine(line), length);
    EXPECT_EQ(line, text);
  }
  // The end of the body gives 0 and an empty string, and so does an empty line. A caller cannot
  // tell the two apart by the length.
  EXPECT_EQ(r.NextArgumentLine(line), 0);
  EXPECT_EQ(line, "");
}

// The marker EOD comes back as an ordinary line, so stopping there is up to the caller. In the
// long case 4095 of the 5000 characters are returned and the other 905 are skipped; otherwise the
// second call would give the rest of the z's instead of "next".
INSTANTIATE_TEST_SUITE_P(
    Bodies, NextArgumentLineTest,
    ::testing::Values(
        ArgumentCase{"TwoLinesAndMarker", "100 200\nabc\nEOD\n",
                     {{"100 200", 7}, {"abc", 3}, {"EOD", 3}}},
        ArgumentCase{"NoFinalLineFeed", "1\n2", {{"1", 1}, {"2", 1}}},
        ArgumentCase{"EmptyLineCountsAsMissing", "\nx\n", {{"", 0}, {"x", 1}}},
        ArgumentCase{"LongLineCutButSkippedWhole",
                     std::string(5000, 'z') + "\nnext\n",
                     {{std::string(4095, 'z'), 4095}, {"next", 4}}},
        ArgumentCase{"Empty", "", {}}),
    [](const auto& info) { return info.param.name; });

struct FileCase {
  const char* name;
  std::string file;
  std::string commandText;
  std::string body;
  int result;
};

// TempRoot is already a test fixture, so just the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test base.
class ReadCommandFileTest : public TempRoot, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReadCommandFileTest, FillsTheRecord) {
  const FileCase& c = GetParam();
  WriteFile("X.kpxcmd", c.file);
  CommandRecord r;
  EXPECT_EQ(r.ReadCommandFile(Path("X.kpxcmd"), 0), c.result);
  EXPECT_EQ(r.commandText, c.commandText);
  EXPECT_EQ(r.body, c.body);
}

const std::string kMegabyte(1 << 20, 'm');

// The results of the megabyte cases fit a count of pieces of at most 65535 characters. The
// argument line has 1048576 = 16 * 65535 + 16 characters, which makes 17. When the first line is
// cut, 983041 = 15 * 65535 + 16 characters move to the body, which makes 16, and they stay lower
// case because just the command text is upper-cased. The marker is not counted, while "tail" after
// it is. The case without a marker gives 0 although its body holds a line.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadCommandFileTest,
    ::testing::Values(
        FileCase{"LowerCaseWithCrLf", "galvo_get_curr_pos\r\nEOD\r\n", "GALVO_GET_CURR_POS",
                 "EOD\n", 0},
        FileCase{"ArgumentsAndLinesAfterMarker", "GALVO_MOVE_ABS\n1 2\nEOD\ntail", "GALVO_MOVE_ABS",
                 "1 2\nEOD\ntail", 2},
        FileCase{"ZeroBytesKept", std::string("ALIGN_SETUP\n1\0 2\nEOD\n", 21), "ALIGN_SETUP",
                 std::string("1\0 2\nEOD\n", 9), 1},
        FileCase{"BinaryBytesKept", "\x01\xff\xfe\nEOD\n", "\x01\xff\xfe", "EOD\n", 0},
        FileCase{"MegabyteArgumentLine", "ALIGN_SETUP\n" + kMegabyte + "\nEOD\n", "ALIGN_SETUP",
                 kMegabyte + "\nEOD\n", 17},
        FileCase{"MegabyteFirstLineCut", kMegabyte + "\nEOD\n", std::string(65535, 'M'),
                 std::string((1 << 20) - 65535, 'm') + "\nEOD\n", 16},
        FileCase{"NoMarkerStillRead", "ALIGN_SETUP\n1\n", "ALIGN_SETUP", "1\n", 0},
        FileCase{"EmptyFile", "", "", "", -2}),
    [](const auto& info) { return info.param.name; });

TEST_F(TempRoot, UnreadableFileLeavesNoCommandFromBefore) {
  CommandRecord r;
  r.SetCommandText("ALIGN_SETUP");
  // A file that cannot be read gives 0, the same result as a command without arguments. What shows
  // the failure is the emptied text and the unknown code, so the command from before must not
  // linger.
  EXPECT_EQ(r.ReadCommandFile(Path("gone.kpxcmd"), 0), 0);
  EXPECT_EQ(r.commandText, "");
  EXPECT_EQ(r.commandCode, kUnknownCommand);
  r.SetCommandText("ALIGN_SETUP");
  WriteFile("empty.kpxcmd", "");
  EXPECT_EQ(r.ReadCommandFile(Path("empty.kpxcmd"), 0), -2);
  EXPECT_EQ(r.commandText, "");
}

class CommandRecordLogging : public TempRoot {
 protected:
  void SetUp() override {
    // This override replaces the base SetUp, so the base has to be called by hand, and before Path
    // is used.
    TempRoot::SetUp();
    record.loggingOn = true;
    record.timeStampedRecords = true;
    record.SetLogPath(Path("records.dat"));
    record.SetClientName("PLY3");
  }
  std::string Records() const { return ReadFile(Path("records.dat")); }
  CommandRecord record;
};

// The error records show an empty command and body, though the file names ALIGN_SETUP; the request
// record after them has both.
TEST_F(CommandRecordLogging, MissingEndMarkerWritesFiveErrorRecordsBeforeTheRequest) {
  WriteFile("PLY3.kpxcmd", "ALIGN_SETUP\n7\n");
  record.ReadCommandFile(Path("PLY3.kpxcmd"), 12);
  const std::string log = Records();
  size_t at = 0;
  for (int n = 0; n < 5; ++n) {
    // The search goes on from the last hit, so the numbers 0 to 4 must appear in this order. The
    // time stamp after "DTS " varies and is skipped by comparing from " * ERROR" on.
    at = log.find("***ERROR*** - DTS ", at);
    ASSERT_NE(at, std::string::npos) << n;
    const std::string number = " * ERROR #    " + std::to_string(n) + "\n<PLY3>\n<>\n<-1>\n<>\n";
    EXPECT_EQ(log.compare(log.find(" * ERROR", at), number.size(), number), 0) << log;
    // One step past this hit, or the next round would find the same record again.
    ++at;
  }
  const std::string request = " *    12\n<PLY3>\n<ALIGN_SETUP>\n<-1>\n<7\n>\n";
  // Searching from the last error record on proves the order: the request is written after all
  // five.
  EXPECT_NE(log.find(request, at), std::string::npos) << log;
}

TEST_F(CommandRecordLogging, RecordsWithoutHeaderAreTheBodyOnly) {
  record.timeStampedRecords = false;
  WriteFile("PLY3.kpxcmd", "ALIGN_SETUP\n7\nEOD\n");
  record.ReadCommandFile(Path("PLY3.kpxcmd"), 1);
  // A record ends with a line feed of its own, added to the one that closes the body, hence the
  // empty line at the end.
  EXPECT_EQ(Records(), "7\nEOD\n\n");
}

// The fixture has logging on, so a missing log is due to the command, both when it is read and
// when it is answered.
TEST_F(CommandRecordLogging, QuietCommandsAreNotRecorded) {
  WriteFile("PLY3.kpxcmd", "GALVO_MOVE_REL\n1 1\nEOD\n");
  record.ReadCommandFile(Path("PLY3.kpxcmd"), 1);
  record.WriteResponse(Path("PLY3.kpxrsp"), Path("PLY3.kpxtmp"), 1);
  EXPECT_FALSE(Exists("records.dat"));
}

TEST_F(CommandRecordLogging, DeleteLogFileRemovesTheRecords) {
  record.WriteErrorRecord(0);
  ASSERT_TRUE(Exists("records.dat"));
  record.DeleteLogFile();
  EXPECT_FALSE(Exists("records.dat"));
}

class WriteResponseTest : public TempRoot {
 protected:
  // Sets the command last, after the tests have filled in the codes and the body. This relies on
  // SetCommandText leaving those alone.
  void Write(const char* command) {
    r.SetCommandText(command);
    r.WriteResponse(Path("N.kpxrsp"), Path("N.kpxtmp"), 0);
  }
  CommandRecord r;
};

TEST_F(WriteResponseTest, WritesHeadLinesAndBodyVerbatim) {
  r.refusalFlag = 0;
  r.resultCode = 0;
  r.AppendBody("30000 41000\n");
  // The old response is longer on purpose: if it were overwritten in place without being cut, its
  // tail would show behind the new text.
  WriteFile("N.kpxrsp", "stale response that is longer than the new one\n");
  Write("GALVO_GET_CURR_POS");
  EXPECT_EQ(ReadFile(Path("N.kpxrsp")), "GALVO_GET_CURR_POS\n0\n0\n30000 41000\n");
  EXPECT_FALSE(Exists("N.kpxtmp"));
}

TEST_F(WriteResponseTest, NegativeResultAndEmptyBody) {
  r.refusalFlag = 1;
  r.resultCode = -1;
  Write("ALIGN_SETUP");
  EXPECT_EQ(ReadFile(Path("N.kpxrsp")), "ALIGN_SETUP\n1\n-1\n");
}

TEST_F(WriteResponseTest, QuietCommandLeavesNoFile) {
  // A temporary left from before must go even though a quiet command writes no response.
  WriteFile("N.kpxtmp", "left over");
  Write("MOVE_TO_XYZ");
  EXPECT_FALSE(Exists("N.kpxrsp"));
  EXPECT_FALSE(Exists("N.kpxtmp"));
}

TEST_F(WriteResponseTest, UnwritableDirectoryLeavesNoResponse) {
  r.SetCommandText("ALIGN_SETUP");
  r.WriteResponse(Path("missing/N.kpxrsp"), Path("missing/N.kpxtmp"), 0);
  // The failed write must not create the directory either.
  EXPECT_FALSE(Exists("missing"));
}

}  // namespace
}  // namespace kpx::protocol
