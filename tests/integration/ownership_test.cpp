// Ownership of the projector between clients, through kpxcmd.

#include "server_process.h"

namespace kpx::integration {
namespace {

// Plays a script of commands from several named clients against one server and compares each exit
// status and whole response. The server keeps the owner from one step to the next, so the order of
// the steps matters and each expected answer depends on those before it. A mismatch does not end
// the script; the step index in the message tells which one failed.
struct Step {
  const char* client;
  std::vector<std::string> command;
  int exitStatus;
  std::string response;
};

class OwnershipTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    WriteSystemSettings("OutputLevel=2\n");
    StartServer();
  }
  void RunSteps(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      std::vector<std::string> args = {"-n", steps[i].client};
      // The client's name goes in front of the command, so ONE with ALIGN_SETUP runs as -n ONE
      // ALIGN_SETUP.
      args.insert(args.end(), steps[i].command.begin(), steps[i].command.end());
      KpxcmdResult r = Kpxcmd(args);
      EXPECT_EQ(r.exitStatus, steps[i].exitStatus) << "step " << i;
      EXPECT_EQ(r.output, steps[i].response) << "step " << i;
    }
  }
};

// TWOX is served while TWO owns the projector, although the names are only alike at the start, and
// TWO can still release it afterwards.
TEST_F(OwnershipTest, TakeOverRefusalAndRelease) {
  RunSteps({
      {"ONE", {"ALIGN_SETUP"}, 0, "ALIGN_SETUP\n0\n0\n"},
      {"TWO", {"SYSTEM_TAKEOWN", "0"}, 2,
       "SYSTEM_TAKEOWN\n1\n0\nONE\nCommand <SYSTEM_TAKEOWN> from <TWO> not performed: Owned by "
       "<ONE> and owner_force is <0>\n\n"},
      {"TWO", {"SYSTEM_TAKEOWN", "1"}, 0,
       "SYSTEM_TAKEOWN\n0\n0\nOwnership taken from <ONE> by <TWO>\n\n"},
      {"ONE", {"ALIGN_SETUP"}, 2,
       "ALIGN_SETUP\n1\n0\nTWO\nCommand <ALIGN_SETUP> from <ONE> not performed: Owned by "
       "<TWO>\n"},
      {"TWOX", {"ALIGN_SETUP"}, 0, "ALIGN_SETUP\n0\n0\n"},
      {"TWO", {"SYSTEM_TAKEOWN", "2"}, 0, "SYSTEM_TAKEOWN\n0\n2\n"},  // released: its result echoes the 2
      {"ONE", {"ALIGN_SETUP"}, 0, "ALIGN_SETUP\n0\n0\n"},
  });
}

TEST_F(OwnershipTest, TakeOverIsLoggedAsARefusalRecord) {
  // The first step makes ONE the owner; without it TWO would have nobody to take the projector
  // from.
  RunSteps({{"ONE", {"ALIGN_SETUP"}, 0, "ALIGN_SETUP\n0\n0\n"},
            {"TWO", {"SYSTEM_TAKEOWN", "1"}, 0,
             "SYSTEM_TAKEOWN\n0\n0\nOwnership taken from <ONE> by <TWO>\n\n"}});
  EXPECT_NE(MainLog().find(" SYSTEM_TAKEOWN  ::: Ownership taken from <ONE> by <TWO>\n"),
            std::string::npos)
      << MainLog();
}

}  // namespace
}  // namespace kpx::integration
