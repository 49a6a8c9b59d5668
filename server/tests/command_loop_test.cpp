#include "kpx/server/command_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "kpx/protocol/client.h"
#include "kpx/server/command_families.h"
#include "kpx/testsupport/finishes_within.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::server {
namespace {

using protocol::CommandClient;
using protocol::CommandFileText;
using protocol::SendStatus;
using testsupport::TempRoot;

constexpr int kExitCode = kSystemLmnExit;

// The loop in a thread, driven through the client as a real client would.
class CommandLoopTest : public TempRoot, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    context.commandDir = dir_;
    context.handlers.Register(NothingCommands());
    context.handlers.Register(OwnershipCommands());
    // A stand-in for the exit command, which belongs to the system family.
    context.handlers.Register("SYSTEM_LMN_EXIT",
                              [](ServerContext& c, CommandRecord&, CommandRecord&) {
                                c.exitFlag = true;
                              });
    options.earlyWake = GetParam();
    options.betweenCommands = [this](ServerContext&) { ++passes; };
  }
  ServerContext context;
  LoopOptions options;
  std::atomic<int> passes{0};
};

TEST_P(CommandLoopTest, AnswersInTurnAndStopsAfterAnsweringTheExitCommand) {
  std::thread loop([this] { RunCommandLoop(context, options); });
  CommandClient client(dir_, "JOB");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(client.Send(CommandFileText("align_setup", {})), SendStatus::kSent);
    auto r = client.Await(5000);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text, "ALIGN_SETUP\n0\n0\n");
  }
  ASSERT_EQ(client.Send(CommandFileText("SYSTEM_LMN_EXIT", {})), SendStatus::kSent);
  auto r = client.Await(5000);
  loop.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->resultCode, 0);
  EXPECT_EQ(context.commandCounter, 4);
  EXPECT_GE(passes.load(), 4);
}

// Only regular files are command files: a FIFO (whose open would wait for a
// writer) and a folder under a command file's name are passed over and left
// where they are, and the clients after them are answered.
TEST_P(CommandLoopTest, FifoAndFolderNamedAsCommandFilesDoNotHoldTheLoop) {
  ASSERT_EQ(::mkfifo(Path("A.kpxcmd").c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(Path("B.kpxcmd")));
  std::thread loop([this] { RunCommandLoop(context, options); });
  CommandClient client(dir_, "JOB");
  const SendStatus sent = client.Send(CommandFileText("align_setup", {}));
  const auto r = client.Await(5000);
  context.exitFlag = true;
  // A loop held in the FIFO's open is let go (the FIFO moved aside, then
  // opened for writing once), so that the test fails instead of hanging.
  const bool stopped = testsupport::FinishesWithin(
      testsupport::kHangGuard, [&loop] { loop.join(); },
      [this] {
        std::filesystem::rename(Path("A.kpxcmd"), Path("A.held"));
        const int w = ::open(Path("A.held").c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
      });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(sent, SendStatus::kSent);
  ASSERT_TRUE(r.has_value()) << "the client was not answered";
  EXPECT_EQ(r->text, "ALIGN_SETUP\n0\n0\n");
  EXPECT_TRUE(std::filesystem::is_fifo(Path("A.kpxcmd")));
  EXPECT_TRUE(std::filesystem::is_directory(Path("B.kpxcmd")));
}

INSTANTIATE_TEST_SUITE_P(WakeModes, CommandLoopTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EarlyWake" : "PlainPoll"; });

}  // namespace
}  // namespace kpx::server
