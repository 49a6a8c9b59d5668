/*
 * Runs command files through the transport and compares the files it leaves. A test writes a
 * .kpxcmd file, calls HandleNextCommand once for each command and reads the .kpxrsp answer and the
 * .kpxcmd.bak copy. The server context lives for a whole test and carries the owner and the
 * command counter from one command to the next, so the order of the commands matters. The path and
 * client name rules and the clean-up are tested without a context.
 */
#include "kpx/server/transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "kpx/server/command_families.h"
#include "kpx/server/command_loop.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::server {
namespace {

using testsupport::TempRoot;

TEST(TransportPaths, StayInsideTheCommandDirectory) {
  struct Case {
    const char* name;
    const char* stem;
  };
  // Only the last extension is cut off, in either case of letters, while the command and backup
  // names keep the spelling found: "job.KPXCMD" gives "job.KPXCMD.bak" but "job.kpxrsp".
  const Case cases[] = {
      {"X.kpxcmd", "X"},
      {"A.B.kpxcmd", "A.B"},
      {"job.KPXCMD", "job"},
      {"..\\..\\evil.kpxcmd", "..\\..\\evil"},
      {".kpxcmd", ""},
  };
  for (const Case& c : cases) {
    TransportPaths p = BuildTransportPaths("/d/", c.name);
    EXPECT_EQ(p.command, std::string("/d/") + c.name);
    EXPECT_EQ(p.backup, std::string("/d/") + c.name + ".bak");
    EXPECT_EQ(p.temporary, std::string("/d/") + c.stem + ".kpxtmp");
    EXPECT_EQ(p.response, std::string("/d/") + c.stem + ".kpxrsp");
  }
}

// The client name is shorter than the stem: JOB7.kpxcmd and JOB7.B.kpxcmd come from the same
// client but are answered in different files.
TEST(TransportPaths, ClientNameEndsAtTheFirstPoint) {
  EXPECT_EQ(ClientNameOf("JOB7.kpxcmd"), "JOB7");
  EXPECT_EQ(ClientNameOf("JOB7.B.kpxcmd"), "JOB7");
  EXPECT_EQ(ClientNameOf(".kpxcmd"), "");
}

class TransportTest : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    // dir_ is only known after the base class has set up, so the context takes it here.
    context.commandDir = dir_;
    context.handlers.Register(NothingCommands());
    context.handlers.Register(OwnershipCommands());
  }
  ServerContext context;
};

TEST_F(TransportTest, NothingWaiting) {
  // The name contains .kpxcmd but does not end in it, so a backup is not taken for a waiting
  // command.
  WriteFile("X.kpxcmd.bak", "ALIGN_SETUP\nEOD\n");
  WriteFile("X.kpxrsp", "old");
  EXPECT_FALSE(FindCommandFile(context));
  EXPECT_FALSE(HandleNextCommand(context));
  EXPECT_EQ(context.commandCounter, 0);
}

TEST_F(TransportTest, CommandFileIsMovedAsideAndAnsweredUnderItsFullName) {
  WriteFile("A.B.kpxcmd", "align_setup\nEOD\n");
  WriteFile("A.B.kpxcmd.bak", "an older command\n");
  WriteFile("A.B.kpxtmp", "stale");
  ASSERT_TRUE(HandleNextCommand(context));
  EXPECT_FALSE(Exists("A.B.kpxcmd"));
  EXPECT_FALSE(Exists("A.B.kpxtmp"));
  // The backup replaces the older one and holds the text as it came, in small letters, while the
  // answer repeats the keyword in capitals.
  EXPECT_EQ(ReadFile(Path("A.B.kpxcmd.bak")), "align_setup\nEOD\n");
  EXPECT_EQ(ReadFile(Path("A.B.kpxrsp")), "ALIGN_SETUP\n0\n0\n");
  EXPECT_EQ(context.owner, "A");
  EXPECT_EQ(context.commandCounter, 1);
}

TEST_F(TransportTest, OneCommandPerPassAndNoneLost) {
  WriteFile("P.kpxcmd", "ALIGN_SETUP\nEOD\n");
  WriteFile("Q.kpxcmd", "GARBAGE\x01\x02\nEOD\n");
  // The length is given because a string made from the literal alone would end at the first zero
  // byte and be empty.
  WriteFile("R.kpxcmd", std::string("\0\0\0\n", 4));
  ASSERT_TRUE(HandleNextCommand(context));
  EXPECT_TRUE(Exists("P.kpxrsp"));
  // One pass answers P and leaves Q waiting, which also makes P the owner before Q is looked at.
  EXPECT_TRUE(Exists("Q.kpxcmd"));
  ASSERT_TRUE(HandleNextCommand(context));
  ASSERT_TRUE(HandleNextCommand(context));
  EXPECT_FALSE(HandleNextCommand(context));
  // The refused command and the one of zero bytes are counted too.
  EXPECT_EQ(context.commandCounter, 3);
  // Ownership is judged before the keyword: the nonsense from Q gets the refusal, 1 and 0, and not
  // the 0 and 5 that an unknown command gets.
  EXPECT_EQ(ReadFile(Path("Q.kpxrsp")), "GARBAGE\x01\x02\n1\n0\nP\nCommand <GARBAGE\x01\x02> "
                                        "from <Q> not performed: Owned by <P>\n");
}

TEST_F(TransportTest, EmptyFileIsAnUnknownCommand) {
  WriteFile("E.kpxcmd", "");
  ASSERT_TRUE(HandleNextCommand(context));
  EXPECT_EQ(ReadFile(Path("E.kpxrsp")), "\n0\n5\n");
}

// A file listed by the search that cannot be opened (here a dangling link,
// as if it vanished) must not run the command read before it again.
TEST_F(TransportTest, VanishedFileDoesNotRepeatThePreviousCommand) {
  // Leaves a command with an argument as the last one read, so that a repeat would show as
  // SYSTEM_TAKEOWN in V's answer.
  WriteFile("A.kpxcmd", "SYSTEM_TAKEOWN\n2\nEOD\n");
  ASSERT_TRUE(HandleNextCommand(context));
  ASSERT_EQ(::symlink("/nonexistent/target", Path("V.kpxcmd").c_str()), 0);
  ASSERT_TRUE(HandleNextCommand(context));
  EXPECT_EQ(ReadFile(Path("V.kpxrsp")), "\n0\n5\n");
  EXPECT_FALSE(Exists("V.kpxcmd"));
  // The transport must still take an ordinary command after the file it could not open.
  WriteFile("V.2.kpxcmd", "ALIGN_SETUP\nEOD\n");
  ASSERT_TRUE(HandleNextCommand(context));
  EXPECT_EQ(ReadFile(Path("V.2.kpxrsp")), "ALIGN_SETUP\n0\n0\n");
}

TEST_F(TransportTest, CleanUpDeletesStaleFilesAndKeepsOneLogGeneration) {
  const char* stale[] = {"X.kpxcmd", "X.kpxrsp", "X.kpxtmp", "X.kpxcmd.bak",
                         "a.infi",   "a.infp",   "a.tmp",    "a.zon"};
  for (const char* name : stale) WriteFile(name, "old");
  WriteFile("keep.dat", "data");
  WriteFile("KPX_Log.dat", "this run");
  WriteFile("KPX_Log-bak.dat", "the run before");
  WriteFile("Projectiondata.dat", "pd");
  WriteFile("Targetpic.dat", "pic");
  const std::string debugFile = platform::NativePath(paths::GetFilePath(paths::kDebugDir)) + "x.dat";
  std::ofstream(debugFile) << "debug";

  CleanUpTransportFiles();

  for (const char* name : stale) EXPECT_FALSE(Exists(name)) << name;
  EXPECT_TRUE(Exists("keep.dat"));
  // The log of this run takes the backup name, and the text of the run before is gone.
  EXPECT_EQ(ReadFile(Path("KPX_Log-bak.dat")), "this run");
  EXPECT_FALSE(Exists("KPX_Log.dat"));
  EXPECT_EQ(ReadFile(Path("Projectiondata-bak.dat")), "pd");
  EXPECT_FALSE(Exists("Projectiondata.dat"));
  // The picture, unlike the log and the projection data, is deleted without a backup being checked
  // for.
  EXPECT_FALSE(Exists("Targetpic.dat"));
  EXPECT_FALSE(std::filesystem::exists(debugFile));
}

}  // namespace
}  // namespace kpx::server
