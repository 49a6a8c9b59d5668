// kpxcmd's reports on an answer: the server's log lines of the command, found
// from the log's end, and the explanation of a refusal.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "answer_report.h"

namespace kpx::kpxcmd {
namespace {

// A log as the server writes it: trace lines, a message inside one, a
// message with its own line end, another client's command after ours.
constexpr const char* kLog =
    "2026/12/18-07:55:00:  3 *     7 PROJECTION_FROM_FILE 2026/12-18:07:55:00:  4 - ERROR: GetInputFileName: File old.dat not found\n"
    " :::00:  4\n"
    "2026/12/18-07:55:01:100 *     8 GALVO_GET_CURR_POS  :::01:101\n"
    "2026/12/18-07:55:02:100 *     9 PROJECTION_FROM_FILE 2026/12-18:07:55:02:101 - ERROR: GetInputFileName: File c:/x.dat not found\n"
    "2026/12-18:07:55:02:102 - a second line\n"
    " :::02:102\n"
    "2026/12/18-07:55:03:  0 *    10 TARGET_SCAN_AUTO  :::03:  1\n"
    "2026/12/18-07:55:04:  0 *    11 GALVO_MOVE_REL - issued 4 times \n";

TEST(CommandLogLines, AreTheLastTraceOfTheCommandUpToItsEndPiece) {
  struct Case {
    const char* command;
    int counter;
    std::vector<std::string> lines;
  };
  for (const Case& c : {
           Case{"PROJECTION_FROM_FILE",
                9,
                {"2026/12-18:07:55:02:101 - ERROR: GetInputFileName: File c:/x.dat not found",
                 "2026/12-18:07:55:02:102 - a second line"}},
           Case{"TARGET_SCAN_AUTO", 10, {}},   // it logged nothing
           Case{"GALVO_MOVE_REL", -1, {}},     // a closed run of quiet commands is no trace
           Case{"PRIM_LASER_ON", -1, {}},      // not in the log at all
           Case{"PROJECTION_FROM", -1, {}},    // a name is matched whole
       }) {
    SCOPED_TRACE(c.command);
    const CommandLogLines found = FindCommandLogLines(kLog, c.command);
    EXPECT_EQ(found.counter, c.counter);
    EXPECT_EQ(found.lines, c.lines);
  }
}

TEST(CommandLogLines, ACommandStillRunningOrFloodingTheLogShowsItsLastLines) {
  std::string log = "2026/12/18-07:55:00:  3 *    12 FOCUS_AUTO_FOCUS \n";
  for (int i = 0; i < 30; ++i) log += "line " + std::to_string(i) + "\n";
  const CommandLogLines found = FindCommandLogLines(log, "FOCUS_AUTO_FOCUS");
  ASSERT_EQ(found.lines.size(), kMostLogLines);
  EXPECT_EQ(found.lines.back(), "line 29");
}

TEST(CommandLogLines, AreReadFromTheFilesEndOnly) {
  char path[] = "/tmp/kpxcmd-log-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    // An older trace of the command beyond the window is not found.
    out << "2026/12/18-07:55:00:  3 *     1 PRIM_LASER_ON 2026/12-18:07:55:00:  3 - old\n :::00:  3\n";
    out << std::string(4096, 'x') << "\n" << kLog;
  }
  EXPECT_EQ(ReadCommandLogLines(path, "PROJECTION_FROM_FILE", 2048).counter, 9);
  EXPECT_EQ(ReadCommandLogLines(path, "PRIM_LASER_ON", 2048).counter, -1);
  EXPECT_EQ(ReadCommandLogLines(path, "PRIM_LASER_ON", 1 << 20).lines,
            std::vector<std::string>{"2026/12-18:07:55:00:  3 - old"});
  EXPECT_EQ(ReadCommandLogLines("/tmp/kpxcmd-no-such-log", "PRIM_LASER_ON").counter, -1);
  std::remove(path);
}

TEST(CommandLogLines, AreReportedWithTheCounterAndTheLogsPath) {
  EXPECT_EQ(FormatCommandLogLines({9, {"a", "b"}}, "/d/KPX_Log.dat"),
            "the server's log on command 9 (/d/KPX_Log.dat):\n  a\n  b\n");
  EXPECT_EQ(FormatCommandLogLines({10, {}}, "/d/KPX_Log.dat"), "");
}

TEST(CommandResult, IsLineThreeOrForTheInitialAlignmentsTheBodysFirstLine) {
  struct Case {
    const char* command;
    const char* answer;
    int result;
  };
  for (const Case& c : {
           Case{"ALIGN_CALC_INITIAL", "ALIGN_CALC_INITIAL\n0\n0\n5\n-1.000000\n-1.000000", 5},
           Case{"ALIGN_CALC_INITIAL", "ALIGN_CALC_INITIAL\n0\n0\n0\n0.000000 0.000000 0.000000", 0},
           Case{"ALIGN_CALC_EXTENDED", "ALIGN_CALC_EXTENDED\n0\n0\n1\n0.1 0.2 0.3", 1},
           Case{"ALIGN_CALC_INITIAL", "ALIGN_CALC_INITIAL\n0\n-1\n", -1},  // no argument line
           Case{"ALIGN_CALC_FINAL", "ALIGN_CALC_FINAL\n0\n0\n5\n", 0},    // its body is no result
       }) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(CommandResult(protocol::ParseResponse(c.answer), c.command), c.result);
  }
}

TEST(Refusal, NamesTheOwnerAndHowToTakeOverAndDisownsTheResultCode) {
  const protocol::Response refused = protocol::ParseResponse(
      "PRIM_LASER_ON\n1\n5\nKPXPY\nCommand <PRIM_LASER_ON> from <KPXCMD> not performed: Owned by <KPXPY>\n");
  const std::string why = ExplainRefusal(refused, "PRIM_LASER_ON", "KPXCMD");
  EXPECT_NE(why.find("KPXPY owns the projector"), std::string::npos) << why;
  EXPECT_NE(why.find("not this one's"), std::string::npos) << why;
  EXPECT_NE(why.find("kpxcmd SYSTEM_TAKEOWN 1 "), std::string::npos) << why;
  EXPECT_NE(why.find("kpxcmd -n KPXPY"), std::string::npos) << why;

  // Another client name takes over under that name.
  const std::string named = ExplainRefusal(refused, "PRIM_LASER_ON", "MINE.2");
  EXPECT_NE(named.find("kpxcmd -n MINE.2 SYSTEM_TAKEOWN 1"), std::string::npos) << named;
  EXPECT_NE(named.find("over for MINE;"), std::string::npos) << "the owner check reads up to the point: " << named;

  // A body without the owner's name does not invent one.
  const std::string bare = ExplainRefusal(protocol::ParseResponse("X\n1\n0\n"), "X", "KPXCMD");
  EXPECT_NE(bare.find("another client owns"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("-n another"), std::string::npos) << bare;
}

}  // namespace
}  // namespace kpx::kpxcmd
