// Any bytes as a file of a display-list pair, read by its two readers: the
// server's loader, which sends the list to the controller, and kpx-dl2ilda's.
// The loader's words always hold as many records as their header counts;
// kpx-dl2ilda either refuses the file with a reason or converts exactly the
// points the controller would draw.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "kpx/ilda/ilda.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/display_list.h"
#include "kpx/testsupport/fuzzing.h"

namespace {

using kpx::testsupport::FuzzCheck;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Both files of the pair hold the same lines: the projection records come
// first (with the jump rule applied to their positions), then the text
// records as the file gives them.
bool SameRecords(const std::vector<uint16_t>& words, const std::vector<kpx::ilda::GalvoPoint>& points) {
  const size_t projection = words[0], text = words[3];
  if (projection != points.size() || text != points.size()) return false;
  for (size_t i = 0; i < points.size(); ++i) {
    const uint16_t* r = &words[5 + 4 * (projection + i)];
    const kpx::ilda::GalvoPoint& p = points[i];
    if (r[0] != p.x || r[1] != p.y || r[2] != static_cast<uint16_t>(p.laser) ||
        r[3] != static_cast<uint16_t>(p.dwell))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kpx::testsupport::FuzzDataRoot();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const kpx::projection::DisplayListPaths pair = kpx::projection::DirectDisplayListPaths();
  Write(kpx::platform::NativePath(pair.projection), bytes);
  const std::string text = kpx::platform::NativePath(pair.text);
  Write(text, bytes);

  const std::vector<uint16_t> words = kpx::projection::LoadDisplayListWords(pair, {50, true, true});
  FuzzCheck(words.size() >= 5 && words.size() == 5 + 4 * (size_t(words[0]) + words[3]),
            "the loader's header counts do not match its records");

  std::string error;
  const auto points = kpx::ilda::ReadDisplayListFile(text, error);
  if (!points) {
    FuzzCheck(!error.empty(), "a refusal without its reason");
    return 0;
  }
  FuzzCheck(SameRecords(words, *points), "kpx-dl2ilda converted other points than the controller gets");
  return 0;
}
