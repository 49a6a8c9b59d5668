// Any bytes as LaserMouseMoveInfo.ini, answered to GET_MOUSE_MOVE_INFO over
// the command files: the response is well formed, succeeds, and its body is
// the start of the file (at most 254 bytes, up to a zero byte) unchanged.
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/protocol/client.h"
#include "kpx/protocol/file_names.h"
#include "kpx/server/command_families.h"
#include "kpx/server/command_loop.h"
#include "kpx/server/transport.h"
#include "kpx/testsupport/fuzzing.h"

namespace {

using kpx::testsupport::FuzzCheck;
namespace paths = kpx::paths;

constexpr size_t kAnsweredBytes = 254;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The body of a response: what follows its three head lines.
std::string Body(const std::string& text) {
  size_t at = 0;
  for (int i = 0; i < 3 && at != std::string::npos; ++i) {
    at = text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? std::string() : text.substr(at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kpx::testsupport::FuzzDataRoot();
  static kpx::server::ServerState state;  // the handler needs no head
  static const std::string dir = [] {
    kpx::platform::SetTimeScale(1e-6);  // the transport's retry pauses would only slow the search
    const std::string d = kpx::protocol::CommandDirectory();
    kpx::platform::CreateDirectories(d);
    return d;
  }();
  const std::string content(reinterpret_cast<const char*>(data), size);
  WriteFile(kpx::platform::NativePath(paths::GetFilePath(paths::kDataDir)) + "/LaserMouseMoveInfo.ini",
            content);
  const std::string name = "fuzz";
  WriteFile(dir + name + std::string(kpx::protocol::kCommandExtension),
            kpx::protocol::CommandFileText("GET_MOUSE_MOVE_INFO", {}));

  kpx::server::ServerContext context;
  context.commandDir = dir;
  context.handlers.Register(kpx::server::CursorCommands(state));
  FuzzCheck(kpx::server::HandleNextCommand(context), "the command file was not handled");

  const std::string responsePath = dir + name + std::string(kpx::protocol::kResponseExtension);
  const kpx::protocol::Response r = kpx::protocol::ParseResponse(ReadFile(responsePath));
  std::remove(responsePath.c_str());
  FuzzCheck(r.wellFormed && r.resultCode == 0 && r.refusalFlag == 0, "the answer is not a success");
  const std::string start = content.substr(0, std::min(size, kAnsweredBytes));
  FuzzCheck(Body(r.text) == start.substr(0, start.find('\0')),
            "the body is not the start of the file unchanged");
  return 0;
}
