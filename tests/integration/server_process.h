// A LumenarLaser process in a temporary KPX_ROOT, for tests that drive the
// real program through its command directory.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kpx::integration {

struct KpxcmdResult {
  int exitStatus = -1;
  std::string output;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes KpxSys.ini (section KPX_SYS_PARM) before the server starts.
  void WriteSystemSettings(const std::string& keyLines);
  // Starts the server and waits until it answers a command.
  void StartServer();
  // Starts the server on a head kpx-headsim serves (its console in
  // console.txt) and waits until it answers kpxcmd.
  void StartServerOn(const class HeadProcess& head);
  // Ends it with a console event; true when it exited with status 0.
  bool StopServer();

  // The command directory and files in it.
  std::string DataPath(const std::string& name) const;
  bool Exists(const std::string& name) const;
  std::string Read(const std::string& name) const;
  // Drops a command file the way a careful client does: written under
  // another name, then renamed.
  void Drop(const std::string& name, const std::string& text) const;
  // Waits for a file to appear; its text, or "<none>" after timeoutMs.
  std::string AwaitFile(const std::string& name, int timeoutMs = 10000) const;

  // Runs kpxcmd with the given arguments against this server.
  KpxcmdResult Kpxcmd(const std::vector<std::string>& args) const;

  std::string MainLog() const { return Read("KPX_Log.dat"); }
  std::string CommandRecords() const;

  std::string root_;
  pid_t server_ = -1;
};

}  // namespace kpx::integration
