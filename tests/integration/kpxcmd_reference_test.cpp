// kpxcmd and the command reference: --list, --explain, the warning before
// sending argument lines that do not fit, and the meaning of a result code
// for the command that got it.

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kpx/protocol/command_reference.h"
#include "server_process.h"

namespace kpx::integration {
namespace {

class KpxcmdReferenceTest : public ServerTest {
 protected:
  // kpxcmd's standard output and error together, and its exit status.
  KpxcmdResult Run(const std::vector<std::string>& args) const {
    std::string command = "KPX_ROOT='" + root_ + "' " + KPX_KPXCMD;
    for (const std::string& a : args) command += " '" + a + "'";
    command += " 2>&1";
    KpxcmdResult result;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return result;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) result.output.append(buffer, n);
    const int status = ::pclose(p);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }
};

TEST_F(KpxcmdReferenceTest, ListsEveryCommandUnderItsFamily) {
  const KpxcmdResult r = Run({"--list"});
  EXPECT_EQ(r.exitStatus, 0);
  size_t last = 0;
  for (protocol::Family f : protocol::kFamilies) {
    const size_t at = r.output.find(std::string(protocol::FamilyTitle(f)) + "\n");
    ASSERT_NE(at, std::string::npos) << protocol::FamilyTitle(f);
    EXPECT_GE(at, last) << "families in reading order";
    last = at;
  }
  for (const protocol::CommandReference& c : protocol::CommandReferences()) {
    EXPECT_NE(r.output.find("  " + std::string(c.name) + " "), std::string::npos) << c.name;
  }
}

// Without a server: nothing here needs one, and the warning must come
// before kpxcmd finds that none is running.
TEST_F(KpxcmdReferenceTest, ExplainsACommandAndWarnsBeforeSending) {
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    const char* start;  // what the output begins with
    const char* within;
  };
  const Case cases[] = {
      {{"--explain", "target_scan_auto"}, 0, "TARGET_SCAN_AUTO (Target scans and positioning, code 87)\n",
       "1. `%d %d %d`: the target's number, 0 ... 599"},
      {{"--explain", "GALVO_MOV_ABS"}, 4,
       "kpxcmd: no command is named \"GALVO_MOV_ABS\"; the nearest names: GALVO_MOVE_ABS, ", ""},
      {{"GALVO_MOVE_ABS", "30000", "34000"}, 6,
       "kpxcmd: warning: GALVO_MOVE_ABS reads one argument line; 2 were given. Values that belong "
       "on one line go in one quoted argument: kpxcmd GALVO_MOVE_ABS \"30000 34000\"\n",
       "no LumenarLaser is running"},
      {{"GALVO_MOVE_ABS"}, 6,
       "kpxcmd: warning: GALVO_MOVE_ABS reads one argument line (line 1: %d %d); 0 were given\n", ""},
      {{"TARGET_SCAN_AUTO", "3 30000"}, 6,
       "kpxcmd: warning: TARGET_SCAN_AUTO line 1 \"3 30000\" does not fit %d %d %d", ""},
  };
  for (const Case& c : cases) {
    const KpxcmdResult r = Run(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.args[0] << ": " << r.output;
    EXPECT_EQ(r.output.rfind(c.start, 0), 0u) << r.output;
    EXPECT_NE(r.output.find(c.within), std::string::npos) << r.output;
  }
}

TEST_F(KpxcmdReferenceTest, ANonZeroResultIsExplainedForTheCommandThatGotIt) {
  StartServer();
  const KpxcmdResult r = Run({"ALIGN_OVERRIDE"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.output.find("kpxcmd: result -1 for ALIGN_OVERRIDE: no alignment has been computed "
                          "since start-up\n"),
            std::string::npos)
      << r.output;
}

}  // namespace
}  // namespace kpx::integration
