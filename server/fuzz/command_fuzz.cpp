// Fuzzes the road of one command file: the server finds it, reads it,
// checks ownership, dispatches it and answers. The first input byte picks
// how many of the following bytes form the file name (before ".kpxcmd");
// the rest is the file's content. Every answer must stay in the command
// directory and no command file may be left unhandled.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/server/command_families.h"
#include "kpx/server/command_loop.h"
#include "kpx/server/transport.h"

namespace {

namespace fs = std::filesystem;

std::string g_root;
std::string g_dir;

std::string FileName(const uint8_t* data, size_t size) {
  std::string name;
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c != '/' && c != '\0') name.push_back(c);
  }
  return name + ".kpxcmd";
}

void EmptyDirectory(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/kpx-fuzz-XXXXXX";
  g_root = ::mkdtemp(pattern);
  ::setenv("KPX_ROOT", g_root.c_str(), 1);
  kpx::paths::ResetPathTable();
  kpx::platform::CreateDirectories(kpx::paths::GetFilePath(kpx::paths::kDataDir));
  g_dir = kpx::protocol::CommandDirectory();
  kpx::platform::SetTimeScale(1e-6);  // the retry pauses would only slow the search
  kpx::log::Settings().outputLevel = 2;
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t nameLength = std::min<size_t>(data[0] % 32, size - 1);
  const std::string name = FileName(data + 1, nameLength);
  EmptyDirectory(g_root);
  fs::create_directories(g_dir);
  {
    std::ofstream out(g_dir + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data + 1 + nameLength),
              static_cast<std::streamsize>(size - 1 - nameLength));
  }

  kpx::server::ServerContext context;
  context.commandDir = g_dir;
  // The spine's own families only: the fuzzer runs without a head.
  context.handlers.Register(kpx::server::NothingCommands());
  context.handlers.Register(kpx::server::OwnershipCommands());
  context.command.loggingOn = context.response.loggingOn = true;
  context.command.timeStampedRecords = context.response.timeStampedRecords = true;
  context.command.SetLogPath(g_dir + "records.dat");
  context.response.SetLogPath(g_dir + "records.dat");

  // Names the directory search cannot list (no ".kpxcmd" ending) are never handled.
  const bool listable = kpx::platform::WildcardMatch(kpx::protocol::kCommandPattern, name);
  if (kpx::server::HandleNextCommand(context) != listable) __builtin_trap();
  if (!listable) return 0;
  if (fs::exists(g_dir + name)) __builtin_trap();
  // Nothing but the command directory itself may appear under the root.
  for (const auto& entry : fs::directory_iterator(g_root)) {
    if (entry.path().filename() != "c") __builtin_trap();
  }
  return 0;
}
