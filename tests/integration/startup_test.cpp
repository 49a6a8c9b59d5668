// The life of the real LumenarLaser: one instance at a time, restart mode,
// the console events, SYSTEM_LMN_EXIT, and a start against a silent head.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kpx/headsim/scene.h"
#include "process_tools.h"
#include "server_process.h"

namespace kpx::integration {
namespace {

namespace fs = std::filesystem;
// Starts the server as a child process on the fixture's data root and judges it from outside, by
// its exit status, the main log, its answers to kpxcmd and the presence of laserVersion.txt. The
// running process is held in server_, which TearDown ends; a test that has seen it exit sets
// server_ to -1, and one that hands over to another process stores that pid there. Failed starts
// report distinct statuses: 3 for a running instance, 4 for a silent head, 5 for an unwritable
// data root.
constexpr const char* kVersionFile = "laserVersion.txt";
// The drive c: is the folder c under the data root, so the server's c:/Program Files/... lands on
// this stub.
constexpr const char* kSpawnStub = "/c/Program Files/KPX/Lumenar Laser/LMN_Spawn.exe";

class StartupTest : public ServerTest {
 protected:
  std::string Console(const char* name) const { return root_ + "/" + name; }
  // A stub LMN_Spawn.exe that writes its arguments into spawned.txt.
  std::string InstallSpawnStub() const {
    const std::string stub = root_ + kSpawnStub;
    const std::string marker = root_ + "/spawned.txt";
    fs::create_directories(fs::path(stub).parent_path());
    // The temporary stream is closed at the end of the statement, so the script is complete before
    // it is made executable and run. The marker's path goes in unquoted, so root_ must hold no
    // blanks.
    std::ofstream(stub) << "#!/bin/sh\necho \"$@\" > " << marker << "\n";
    ::chmod(stub.c_str(), 0755);
    return marker;
  }
  static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST_F(StartupTest, ASecondPlainStartGivesWayWithoutTouchingTheVersionFile) {
  StartServer();
  ASSERT_EQ(Read(kVersionFile), "3.11.1-FR\n");
  const auto written = fs::last_write_time(DataPath(kVersionFile));
  // Lets the clock move on, so that a rewrite of the file would show as a later write time.
  Pause(20);

  const pid_t second = LaunchServer(root_, {}, {}, Console("second.txt"));
  EXPECT_EQ(AwaitExit(second, 10000), 3) << "a server that gave way did not run";
  EXPECT_EQ(fs::last_write_time(DataPath(kVersionFile)), written);
  const std::string log = MainLog();
  const size_t line = log.find("Previous Instance of Lumenar Laser Running, Exiting This One\n");
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_EQ(log.substr(line - 3, 3), " - ") << "time-stamped";
  EXPECT_EQ(Kpxcmd({"GET_LASER_VERSION"}).output, "GET_LASER_VERSION\n0\n0\n3.11.1\r\n");
}

TEST_F(StartupTest, ADataRootThatCannotBeWrittenIsSaidSoAndEndsWithStatus5) {
  // Nothing can be created under /proc, even by root. popen reads standard output alone, hence
  // 2>&1 for a message on standard error.
  const std::string command = std::string("KPX_ROOT=/proc/kpx-no-root KPX_PORT_DEVICE=sim ") +
                              KPX_LUMENAR_LASER + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pclose(pipe);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 5) << output;
  EXPECT_NE(output.find("LumenarLaser: the data root /proc/kpx-no-root cannot be written ("),
            std::string::npos) << output;
  EXPECT_EQ(output.find("Previous Instance"), std::string::npos) << output;
}

TEST_F(StartupTest, RestartModeWaitsForTheRunningServerThenTakesOver) {
  const std::string marker = InstallSpawnStub();
  StartServer();
  const pid_t second = LaunchServer(root_, {"1"}, {}, Console("second.txt"));
  Pause(300);
  EXPECT_FALSE(AwaitExit(second, 0)) << "still waiting";
  EXPECT_FALSE(fs::exists(marker));

  EXPECT_TRUE(StopServer());
  // Only after StopServer, which acts on server_ and would otherwise stop the waiting process.
  server_ = second;  // TearDown ends it
  int status = -1;
  for (int attempt = 0; attempt < 100 && status != 0; ++attempt) {
    status = Kpxcmd({"-t", "0.3", "GET_LASER_VERSION"}).exitStatus;
  }
  EXPECT_EQ(status, 0);
  // The answer does not prove that the stub has run, so the marker gets up to 200 x 10 ms = 2 s of
  // its own.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) Pause(10);
  std::ifstream in(marker);
  std::string args;
  std::getline(in, args);
  // $@ leaves out the script's own name, so this path was passed as an argument.
  EXPECT_EQ(args, "c:/Program Files/KPX/Lumenar Laser/LMN_Spawn.exe");
  EXPECT_EQ(Read(kVersionFile), "3.11.1-FR\n");
}

TEST_F(StartupTest, TwoQuickInterruptsRunTheExitPathOnce) {
  StartServer();
  ASSERT_TRUE(Exists(kVersionFile));
  ::kill(server_, SIGINT);
  ::kill(server_, SIGINT);
  EXPECT_EQ(AwaitExit(server_, 10000), 0);
  server_ = -1;
  EXPECT_FALSE(Exists(kVersionFile));
}

// As when `./run | tee run.log` is interrupted: tee ends first, and the
// server's next console lines go into a pipe nobody reads.
TEST_F(StartupTest, AConsoleClosedUnderTheServerDoesNotCutItsExitPathShort) {
  const std::string fifo = root_ + "/console.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Not inherited: the server must not hold a reader of its own console.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // The reader is open before the launch, since opening a FIFO for writing waits for a reader.
  ASSERT_GE(reader, 0);
  server_ = LaunchServer(root_, {}, {}, fifo);
  bool answered = false;
  char drain[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    // Empties the pipe between tries, as a full one would block the server's console writes. read
    // gives 0 without a writer and -1 when nothing is waiting; both end the loop.
    while (::read(reader, drain, sizeof drain) > 0) {
    }
    answered = Kpxcmd({"-t", "0.3", "GET_LASER_TYPE"}).exitStatus == 0;
    if (!answered) Pause(20);
  }
  ASSERT_TRUE(answered);
  ::close(reader);
  // Its trace line goes to the closed console.
  EXPECT_EQ(Kpxcmd({"-t", "20", "GET_LASER_VERSION"}).exitStatus, 0);
  ::kill(server_, SIGINT);
  EXPECT_EQ(AwaitExit(server_, 10000), 0);
  server_ = -1;
  EXPECT_FALSE(Exists(kVersionFile)) << "the exit path removes it last";
  EXPECT_NE(MainLog().find("SIGINT"), std::string::npos);
}

TEST_F(StartupTest, LmnExitIsAnsweredBeforeTheServerEnds) {
  WriteSystemSettings("OutputLevel=2\n");
  StartServer();
  const KpxcmdResult r = Kpxcmd({"SYSTEM_LMN_EXIT"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.output, "SYSTEM_LMN_EXIT\n0\n0\n");
  EXPECT_EQ(AwaitExit(server_, 10000), 0);
  server_ = -1;
  EXPECT_FALSE(Exists(kVersionFile));
  EXPECT_NE(MainLog().find("LumenarLaserExit\nLumenarLaser Exiting on : "), std::string::npos);
}

TEST_F(StartupTest, HeartbeatCountsOneThenTwo) {
  StartServer();
  const std::string first = Kpxcmd({"SYSTEM_LMN_HEARTBEAT"}).output;
  const std::string second = Kpxcmd({"SYSTEM_LMN_HEARTBEAT"}).output;
  // 29 characters reach just past the major version: 20 for the name and 1 for its line end, 4 for
  // the two zeros, 2 for the count, 2 for the 3 and its point.
  EXPECT_EQ(first.substr(0, 29), "SYSTEM_LMN_HEARTBEAT\n0\n0\n1\n3.") << first;
  EXPECT_EQ(second.substr(0, 29), "SYSTEM_LMN_HEARTBEAT\n0\n0\n2\n3.") << second;
  EXPECT_NE(first.find("Lumenar Laser Version 3.11.1-FR\nBuilt on "), std::string::npos);
}

TEST_F(StartupTest, ASilentControllerEndsTheStartAfterTheRetry) {
  std::string scene(headsim::DefaultSceneText());
  const std::string off = "\"silent_controller\": false";
  // replace would throw on npos, so a changed spelling in the default scene must stop the test
  // here.
  ASSERT_NE(scene.find(off), std::string::npos);
  scene.replace(scene.find(off), off.size(), "\"silent_controller\": true");
  std::ofstream(root_ + "/silent.json") << scene;

  const pid_t pid = LaunchServer(
      root_, {}, {{"KPX_HEAD_SCENE", root_ + "/silent.json"}, {"KPX_TIME_SCALE", "0.0005"}},
      Console("silent.txt"));
  EXPECT_EQ(AwaitExit(pid, 60000), 4) << "a server without its head did not run";
  EXPECT_NE(MainLog().find("Driver: Error - Ports Not Initialized\n"), std::string::npos);
  EXPECT_FALSE(Exists(kVersionFile));
}

}  // namespace
}  // namespace kpx::integration
