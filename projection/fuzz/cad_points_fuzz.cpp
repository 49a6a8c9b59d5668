// Arbitrary bytes as a CAD point file (full lines, then short lines):
// reading never crashes, keeps within the table and yields only finite
// points. (The display-list pair has a target of its own beside
// kpx-dl2ilda, whose reader it is compared with.)
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/cad_points.h"

namespace {

using namespace kpx;

struct Root {
  Root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kpxfuzz-XXXXXX").string();
    path = mkdtemp(pattern.data());
    setenv("KPX_ROOT", path.c_str(), 1);
    paths::ResetPathTable();
    platform::CreateDirectories(paths::GetFilePath(paths::kDataDir));
  }
  std::string path;
};

void Write(const std::string& windowsPath, const uint8_t* data, size_t size) {
  std::ofstream(platform::NativePath(windowsPath), std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void CheckPoints(const projection::CadPointTable& table, int n) {
  if (n < 0 || n > projection::kMaxPoints) std::abort();
  for (int i = 0; i < n; ++i) {
    const projection::CadPoint& p = table.records[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) ||
        !std::isfinite(p.vx) || !std::isfinite(p.vy) || !std::isfinite(p.vz))
      std::abort();
  }
  if (table.records[n].id != projection::kEndOfListId) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Root root;
  static projection::CadPointTable table;
  const std::string& list = paths::GetFilePath(paths::kDisplayList);
  Write(list, data, size);
  CheckPoints(table, projection::ReadCadPoints(list, true, {}, table));
  CheckPoints(table, projection::ReadCadPoints(list, false, {}, table));
  return 0;
}
