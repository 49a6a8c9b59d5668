// What kpxcmd tells a person beyond the response text, against the real
// server: the server's own log lines of a command that failed, who owns the
// projector when a command is refused, and the common result codes.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server_process.h"

namespace kpx::integration {
namespace {

struct Answer {
  int exitStatus = -1;
  std::string out, err;
};

class KpxcmdAnswersTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    StartServer();
  }

  // kpxcmd with its standard output and error apart.
  Answer Run(const std::vector<std::string>& args) const {
    const std::string errPath = root_ + "/kpxcmd-err.txt";
    std::string command = "KPX_ROOT='" + root_ + "' " + KPX_KPXCMD;
    for (const std::string& a : args) command += " '" + a + "'";
    command += " 2>'" + errPath + "'";
    Answer answer;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return answer;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) answer.out.append(buffer, n);
    const int status = ::pclose(p);
    answer.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::FILE* f = std::fopen(errPath.c_str(), "r")) {
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) answer.err.append(buffer, n);
      std::fclose(f);
    }
    return answer;
  }
};

TEST_F(KpxcmdAnswersTest, AFailedCommandShowsWhatTheServerLoggedForIt) {
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string reason;  // in the log lines kpxcmd shows
    std::string absent;  // not among them
  };
  for (const Case& c : {
           Case{{"PROJECTION_FROM_FILE", "c:/nowhere/first.dat"},
                1,
                "GetInputFileName: File c:/nowhere/first.dat not found",
                "EOD"},
           // The second run's own line, not the first's.
           Case{{"PROJECTION_FROM_FILE", "c:/nowhere/second.dat"}, 1, "File c:/nowhere/second.dat not found", "first"},
           // Refused on its body's first line (5), line 3 being 0.
           Case{{"ALIGN_CALC_INITIAL", "1 2 3 4 5 6 7 8"}, 1, "ALIGN_CALC_INITIAL: the target set holds 0 targets", "EOD"},
           // Before any tool: the reason names the missing PARM_SET_TOOL.
           Case{{"TARGET_SCAN_AUTO", "0 30000 30000"},
                1,
                "no PARM_SET_TOOL has loaded a tool since the start",
                "Search ratio"},
       }) {
    SCOPED_TRACE(c.args[0]);
    const Answer a = Run(c.args);
    EXPECT_EQ(a.exitStatus, c.exitStatus) << a.out << a.err;
    EXPECT_NE(a.err.find("the server's log on command "), std::string::npos) << a.err;
    EXPECT_NE(a.err.find(c.reason), std::string::npos) << a.err;
    EXPECT_EQ(a.err.find(c.absent), std::string::npos) << a.err;
  }
  // A command that succeeded shows nothing.
  const Answer fine = Run({"GALVO_GET_CURR_POS"});
  EXPECT_EQ(fine.exitStatus, 0);
  EXPECT_EQ(fine.err, "");
}

TEST_F(KpxcmdAnswersTest, ARefusalNamesTheOwnerAndHowToTakeOver) {
  ASSERT_EQ(Run({"-n", "KPXPY", "PROJECTION_FROM_FILE", "c:/nowhere/job.dat"}).exitStatus, 1);  // result 6 left behind
  const Answer refused = Run({"GALVO_GET_CURR_POS"});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.out.substr(0, 21), "GALVO_GET_CURR_POS\n1\n") << "the response as the server wrote it";
  EXPECT_NE(refused.err.find("KPXPY owns the projector, so GALVO_GET_CURR_POS did not run"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("not this one's"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("kpxcmd SYSTEM_TAKEOWN 1"), std::string::npos) << refused.err;
  // Neither the left-over code's meaning nor another command's log lines.
  EXPECT_EQ(refused.err.find("log on command"), std::string::npos) << refused.err;

  const Answer taken = Run({"SYSTEM_TAKEOWN", "1"});
  EXPECT_EQ(taken.exitStatus, 0) << taken.out << taken.err;
  // Taken again by the owner itself: the result echoes the 1, no failure.
  const Answer again = Run({"SYSTEM_TAKEOWN", "1"});
  EXPECT_EQ(again.out, "SYSTEM_TAKEOWN\n0\n1\n");
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_EQ(again.err.find("log on command"), std::string::npos) << "no failure to show: " << again.err;
}

TEST(KpxcmdHelp, ListsTheCommonResultCodes) {
  std::FILE* p = ::popen((std::string(KPX_KPXCMD) + " --help").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string help;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) help.append(buffer, n);
  EXPECT_EQ(::pclose(p), 0);
  for (const char* code : {"   0  done", "  -1  an argument line", "   5  unknown command", "   6  a file"})
    EXPECT_NE(help.find(code), std::string::npos) << code << "\n" << help;
}

}  // namespace
}  // namespace kpx::integration
