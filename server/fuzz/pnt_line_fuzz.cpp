// Any text as a PNT line of DO_SCAN_BOX_XYZ and DO_SCAN_FEATURE: a line is
// taken with eight finite values or not at all, and the hints it gives the
// feature scan stay within what a feature can use.
#include <cmath>
#include <cstdint>
#include <string>

#include "kpx/server/feature_commands.h"
#include "kpx/testsupport/fuzzing.h"

namespace {

using kpx::testsupport::FuzzCheck;

bool HintInRange(int value, int most) { return value == 0 || (value >= 1 && value <= most); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kpx::server;
  // An argument line as the command record hands it over: up to a line feed.
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\n'));
  const std::optional<PntLine> p = ReadPnt(line);
  if (!p) return 0;
  FuzzCheck(line.size() >= kShortestPntLine, "a line too short to be a PNT line was taken");
  FuzzCheck(std::isfinite(p->point.x) && std::isfinite(p->point.y) && std::isfinite(p->point.z) &&
                std::isfinite(p->angle) && std::isfinite(p->packedSize),
            "a PNT line gave a value that is not a finite number");
  const FeatureHints h = HintsOf(*p);
  FuzzCheck(h.angle == 0 || (h.angle >= 1 && h.angle <= 179), "angle hint outside 1 ... 179");
  FuzzCheck(HintInRange(h.high, kLargestSizeHalf) && HintInRange(h.low, kLargestSizeHalf),
            "size hint outside 1 ... 1000");
  return 0;
}
