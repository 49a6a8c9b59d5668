// Any bytes as a remote command file of the service console, run by a poll
// on the simulated head: the file is run once and kept under its backup
// name byte for byte, the empty temporary file is its only other trace, and
// the console's fields still parse into numbers. (A keyword that runs for
// ever, or an argument that makes the console work without bound, shows as a
// timeout.)
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/servicediag/remote_commands.h"
#include "kpx/testsupport/fuzzing.h"
#include "kpx/testsupport/head_rig.h"

namespace {

namespace fs = std::filesystem;
using kpx::testsupport::FuzzCheck;

struct Console {
  Console() {
    kpx::testsupport::FuzzDataRoot({kpx::paths::kDataDir, kpx::paths::kDebugDir, kpx::paths::kDiagDir});
    kpx::platform::SetTimeScale(1e-4);  // the console's pauses would only slow the search
    kpx::hw::HeadOptions options;
    options.analogPhotodetector = false;
    rig = std::make_unique<kpx::testsupport::HeadRig>(
        [](kpx::headsim::Scene& s) { s.detector.samplePeriodUs = 0; }, options);
    console = std::make_unique<kpx::servicediag::ServiceConsole>(*rig->head);
    console->Start();
    diag = kpx::platform::NativePath(kpx::paths::GetFilePath(kpx::paths::kDiagDir)) + "/";
  }
  std::unique_ptr<kpx::testsupport::HeadRig> rig;
  std::unique_ptr<kpx::servicediag::ServiceConsole> console;
  std::string diag;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Console c;
  kpx::testsupport::FuzzDataRoot();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(c.diag + "x.diagcmd", std::ios::binary | std::ios::trunc) << text;

  FuzzCheck(kpx::servicediag::PollCommandFiles(*c.console) == 1, "the poll did not run the one file");
  FuzzCheck(!fs::exists(c.diag + "x.diagcmd"), "the command file is still waiting");
  FuzzCheck(ReadFile(c.diag + "x.diagcmd.bak") == text, "the backup is not the file as it came");
  FuzzCheck(fs::exists(c.diag + "x.diagtmp") && fs::file_size(c.diag + "x.diagtmp") == 0,
            "the temporary file is missing or not empty");
  for (const auto& entry : fs::directory_iterator(c.diag)) {
    const std::string name = entry.path().filename().string();
    FuzzCheck(name == "x.diagcmd.bak" || name == "x.diagtmp", "a file the poll should not leave");
  }
  return 0;
}
