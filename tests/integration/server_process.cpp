/*
 * Gives each test its own temporary data root and a server process in it, reached through files in
 * the command directory or through kpxcmd. SetUp has to run first, since the paths are built from
 * root_. StartServer and StartServerOn store the child's pid in server_ and return once a command
 * is answered, or fail the test. StopServer reaps the child and puts server_ back to -1, which
 * tells TearDown that nothing is left to stop.
 */
#include "server_process.h"

#include "process_tools.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kpx/protocol/client.h"
#include "kpx/testsupport/site_files.h"

namespace kpx::integration {
namespace {

namespace fs = std::filesystem;
constexpr const char* kDataDir = "/c/DEZOD/Data/";
constexpr const char* kProbeClient = "PROBE";

// Makes one shell word of s, since popen hands the command to a shell. A quote inside closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

void ServerTest::SetUp() {
  char pattern[] = "/tmp/kpx-it-XXXXXX";
  root_ = ::mkdtemp(pattern);
  fs::create_directories(root_ + kDataDir);
  testsupport::WriteLinearityTables(root_);
}

void ServerTest::TearDown() {
  // The server has to be gone before its data root is deleted, or it could still write there
  // during the removal.
  if (server_ > 0) StopServer();
  fs::remove_all(root_);
}

void ServerTest::WriteSystemSettings(const std::string& keyLines) {
  testsupport::WriteSystemSettings(root_, keyLines);
}

void ServerTest::StartServer() {
  const std::string console = root_ + "/console.txt";
  server_ = ::fork();
  // When fork fails server_ is -1, so TearDown does not try to stop anything.
  ASSERT_GE(server_, 0);
  if (server_ == 0) {
    ::setenv("KPX_ROOT", root_.c_str(), 1);
    ::unsetenv("SystemRoot");
    if (std::FILE* out = std::freopen(console.c_str(), "w", stdout)) (void)out;
    ::execl(KPX_LUMENAR_LASER, KPX_LUMENAR_LASER, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Ready once it answers; a probe dropped before the start-up clean-up is
  // deleted unread, so keep trying. Releasing ownership leaves it unowned.
  protocol::CommandClient probe(root_ + kDataDir, kProbeClient);
  for (int attempt = 0; attempt < 100; ++attempt) {
    probe.Send(protocol::CommandFileText("SYSTEM_TAKEOWN", {"2"}));
    if (probe.Await(200)) return;
    // Takes back the unanswered probe before the next round sends a new one.
    probe.Withdraw();
  }
  FAIL() << "LumenarLaser did not answer";
}

void ServerTest::StartServerOn(const HeadProcess& head) {
  server_ = LaunchServer(root_, {}, {{"KPX_PORT_DEVICE", head.Backend()}}, root_ + "/console.txt");
  // A command dropped before the start-up clean-up is deleted unread. Until
  // laserVersion.txt appears kpxcmd gives up at once, so the wait is counted
  // in time: a server started at a slower time scale takes longer to come up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Kpxcmd({"-t", "0.3", "GET_LASER_TYPE"}).exitStatus == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  FAIL() << "LumenarLaser did not answer";
}

bool ServerTest::StopServer() {
  if (server_ <= 0) return false;
  ::kill(server_, SIGTERM);
  int status = 0;
  // Up to 500 waits of 10 ms give the server about 5 seconds to end after SIGTERM; then it is
  // killed.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      // Once reaped, the pid may be given to another process, so it must not be signalled again.
      server_ = -1;
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(server_, SIGKILL);
  ::waitpid(server_, &status, 0);
  server_ = -1;
  // A server that had to be killed counts as a failed stop, though it is gone.
  return false;
}

std::string ServerTest::DataPath(const std::string& name) const { return root_ + kDataDir + name; }

bool ServerTest::Exists(const std::string& name) const { return fs::exists(DataPath(name)); }

// A missing file reads as empty text; use Exists to tell the two apart.
std::string ServerTest::Read(const std::string& name) const {
  std::ifstream in(DataPath(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void ServerTest::Drop(const std::string& name, const std::string& text) const {
  const std::string part = DataPath(name + ".part");
  // The temporary stream closes at the end of this statement, so the text is fully written before
  // the rename. The part file lies in the same directory, which keeps the rename within one file
  // system: a reader finds the whole file under its final name or none.
  std::ofstream(part, std::ios::binary) << text;
  fs::rename(part, DataPath(name));
}

std::string ServerTest::AwaitFile(const std::string& name, int timeoutMs) const {
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (Exists(name)) return Read(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Differs from the empty string that an existing but empty file gives.
  return "<none>";
}

KpxcmdResult ServerTest::Kpxcmd(const std::vector<std::string>& args) const {
  // The assignment before the command holds for kpxcmd alone and leaves the test's own environment
  // as it is.
  std::string command = "KPX_ROOT=" + Quote(root_) + " " + KPX_KPXCMD;
  for (const std::string& a : args) command += " " + Quote(a);
  KpxcmdResult result;
  std::FILE* p = ::popen(command.c_str(), "r");
  // When no pipe can be opened the result keeps exitStatus -1 and an empty output.
  if (p == nullptr) return result;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) result.output.append(buffer, n);
  // pclose waits for the command and returns its wait status, so it comes after the output has
  // been read to its end.
  int status = ::pclose(p);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The records lie in Debug, outside the command directory, so Read cannot reach them by plain
// name. No log yet gives empty text.
std::string ServerTest::CommandRecords() const {
  std::ifstream in(root_ + "/c/DEZOD/Debug/Log.dat", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kpx::integration
