// Command and response files of the running server.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "kpx/platform/system.h"
#include "server_process.h"

namespace kpx::integration {
namespace {

// Feeds the running server command files, dropped by hand or sent through kpxcmd, and compares the
// response files, backups and log it leaves. A file X.kpxcmd is answered in X.kpxrsp and kept as
// X.kpxcmd.bak; the answer holds the command, a 0 and the result, which is 5 for an unknown
// command. SetUp writes the settings before it starts the server, so these tests find it running,
// while StartUpTest leaves the start to the test.
class TransportTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    WriteSystemSettings("OutputLevel=2\n");
    StartServer();
  }
};

TEST_F(TransportTest, LowerCaseCommandIsAnsweredInUpperCase) {
  KpxcmdResult r = Kpxcmd({"-n", "LC", "align_setup"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.output, "ALIGN_SETUP\n0\n0\n");
  EXPECT_FALSE(Exists("LC.kpxrsp"));  // kpxcmd removes the response it printed
}

TEST_F(TransportTest, TrailingBlankMakesAnUnknownCommandWithTheUrcLine) {
  Drop("TB.kpxcmd", "ALIGN_SETUP \nEOD\n");
  EXPECT_EQ(AwaitFile("TB.kpxrsp"), "ALIGN_SETUP \n0\n5\n");
  EXPECT_TRUE(std::regex_search(MainLog(), std::regex(R"(\* +\d+ \*URC\*-ALIGN_SETUP   :::)")))
      << MainLog();
  EXPECT_EQ(Kpxcmd({"-n", "TB", "ALIGN_SETUP "}).exitStatus, 1);  // non-zero result
}

TEST_F(TransportTest, PointedNameIsAnsweredUnderItsFullNameAndOwnedByItsFirstPart) {
  Drop("A.B.kpxcmd", "ALIGN_SETUP\nEOD\n");
  EXPECT_EQ(AwaitFile("A.B.kpxrsp"), "ALIGN_SETUP\n0\n0\n");
  // The owner is the part before the first point: A.B made A the owner, so C is refused and A.X is
  // let in.
  KpxcmdResult other = Kpxcmd({"-n", "C", "ALIGN_SETUP"});
  EXPECT_EQ(other.exitStatus, 2);
  EXPECT_NE(other.output.find("Owned by <A>"), std::string::npos) << other.output;
  EXPECT_EQ(Kpxcmd({"-n", "A.X", "ALIGN_SETUP"}).exitStatus, 0);
}

TEST_F(TransportTest, QuietCommandsLeaveNeitherResponseNorTemporary) {
  for (const char* quiet : {"GALVO_MOVE_ABS_NORESP", "GALVO_MOVE_REL",
                            "FEATURE_SCAN_CHANGE_SIZE_REL", "FEATURE_SCAN_CURSOR_MOVE_REL",
                            "MOVE_TO_XYZ", "DO_SCAN_BOX_XYZ"}) {
    EXPECT_EQ(Kpxcmd({"-n", "Q", quiet, "1 2"}).exitStatus, 0) << quiet;
    // The next command of the same client is answered only after the quiet one ran.
    EXPECT_EQ(Kpxcmd({"-n", "Q.SYNC", "ALIGN_SETUP"}).exitStatus, 0) << quiet;
    // Looked at only after Q.SYNC was answered; before that, a missing response could just mean
    // that the command had not run yet.
    EXPECT_FALSE(Exists("Q.kpxcmd")) << quiet;
    EXPECT_EQ(Read("Q.kpxcmd.bak"), std::string(quiet) + "\n1 2\nEOD\n");
    EXPECT_FALSE(Exists("Q.kpxrsp")) << quiet;
    EXPECT_FALSE(Exists("Q.kpxtmp")) << quiet;
  }
}

TEST_F(TransportTest, CommandFileIsKeptAsBackupUntilTheNextOfTheSameName) {
  // The second line tells the two backups apart.
  Drop("X.kpxcmd", "ALIGN_SETUP\nfirst\nEOD\n");
  EXPECT_EQ(AwaitFile("X.kpxrsp"), "ALIGN_SETUP\n0\n0\n");
  EXPECT_FALSE(Exists("X.kpxcmd"));
  EXPECT_EQ(Read("X.kpxcmd.bak"), "ALIGN_SETUP\nfirst\nEOD\n");
  // Otherwise the wait below could be met by the first answer.
  std::filesystem::remove(DataPath("X.kpxrsp"));
  Drop("X.kpxcmd", "SYSTEM_INQUIRE\nsecond\nEOD\n");
  EXPECT_EQ(AwaitFile("X.kpxrsp"), "SYSTEM_INQUIRE\n0\n0\n");
  EXPECT_EQ(Read("X.kpxcmd.bak"), "SYSTEM_INQUIRE\nsecond\nEOD\n");
}

// Bad input is answered as far as it can be and never costs the next command.
TEST_F(TransportTest, BadFilesAreAnsweredAndTheNextCommandStillRuns) {
  struct Case {
    const char* name;
    // A std::string, as a text may hold a zero byte.
    std::string text;
    std::string response;
  };
  const std::string megabyte(1 << 20, 'x');
  // In the first case the length 8 covers four raw bytes, a line end and EOD, with no line end
  // after it; the answer repeats the name only up to the zero byte. An empty file counts as an
  // unknown command with an empty name.
  const Case cases[] = {
      {"BIN.kpxcmd", std::string("\x01\xff\0\x7f\nEOD\n", 8), std::string("\x01\xff\n0\n5\n")},
      {"BIN.kpxcmd", "ALIGN_SETUP\n" + megabyte + "\nEOD\n", "ALIGN_SETUP\n0\n0\n"},
      {"BIN.kpxcmd", "", "\n0\n5\n"},
      {"BIN.kpxcmd", "ALIGN_SETUP\r\nEOD\r\n", "ALIGN_SETUP\n0\n0\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(DataPath("BIN.kpxrsp"));
    Drop(c.name, c.text);
    EXPECT_EQ(AwaitFile("BIN.kpxrsp"), c.response);
    EXPECT_EQ(Kpxcmd({"-n", "BIN.NEXT", "ALIGN_SETUP"}).output, "ALIGN_SETUP\n0\n0\n");
  }
}

TEST_F(TransportTest, KpxcmdSaysAtOnceWhenNoServerRunsAndWithdrawsWhenNobodyAnswers) {
  ASSERT_TRUE(StopServer());
  // No server holds the data root: nothing is sent, and the answer comes at once.
  KpxcmdResult none = Kpxcmd({"-n", "LATE", "-t", "30", "ALIGN_SETUP"});
  EXPECT_EQ(none.exitStatus, 6);
  EXPECT_FALSE(Exists("LATE.kpxcmd"));

  // A server that holds the data root but does not answer: the time-out, and
  // the command not picked up is withdrawn.
  const char* saved = std::getenv("KPX_ROOT");
  // Copied at once, because setenv may invalidate the pointer from getenv.
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("KPX_ROOT", root_.c_str(), 1);
  // Made while KPX_ROOT names the test's root, and held until the test ends, so that kpxcmd finds
  // an owner and waits.
  platform::NamedMutex silent("{KPX_LUMENAR_LASER_SW_SINGLE_INSTANCE}");
  ASSERT_TRUE(silent.TryAcquire());
  if (previous.empty()) ::unsetenv("KPX_ROOT"); else ::setenv("KPX_ROOT", previous.c_str(), 1);
  KpxcmdResult late = Kpxcmd({"-n", "LATE", "-t", "0.2", "ALIGN_SETUP"});
  EXPECT_EQ(late.exitStatus, 3);
  EXPECT_FALSE(Exists("LATE.kpxcmd"));
}

TEST(KpxcmdOptions, RefusesNamesOutsideTheCommandDirectoryAndDocumentsItself) {
  const std::string cmd = std::string(KPX_KPXCMD);
  // system returns a wait status, from which WEXITSTATUS takes kpxcmd's own.
  EXPECT_EQ(WEXITSTATUS(std::system((cmd + " -n ../evil ALIGN_SETUP 2>/dev/null").c_str())), 4);
  EXPECT_EQ(WEXITSTATUS(std::system((cmd + " --help >/dev/null").c_str())), 0);
}

class StartUpTest : public ServerTest {};

TEST_F(StartUpTest, OldCommandFilesAreDeletedUnread) {
  Drop("OLD.kpxcmd", "ALIGN_SETUP\nEOD\n");
  Drop("OLD.kpxrsp", "ALIGN_SETUP\n0\n0\n");
  StartServer();
  EXPECT_FALSE(Exists("OLD.kpxcmd"));
  EXPECT_FALSE(Exists("OLD.kpxrsp"));
  // No backup means that the file was never taken as a command.
  EXPECT_FALSE(Exists("OLD.kpxcmd.bak"));
}

}  // namespace
}  // namespace kpx::integration
