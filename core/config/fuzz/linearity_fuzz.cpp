// Any text as a linearity table file, then conversions in both directions
// over the table it gives (which may hold any values, in any order).
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kpx/config/linearity.h"
#include "kpx/config/linearity_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kpx::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  LinearityEntries entries{};
  size_t start = 0;
  for (int i = 0; i < kLinearityEntries && start < text.size(); ++i) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ParseLinearityLine(text.substr(start, end - start), entries[i]);
    start = end + 1;
  }
  LinearityTables tables;
  tables.x.Assign(entries);
  tables.y.Assign(entries);
  double probe[2] = {0.3, -0.7};
  if (size >= sizeof(probe)) std::memcpy(probe, data + size - sizeof(probe), sizeof(probe));
  for (uint16_t step : {uint16_t{0}, uint16_t{32768}, uint16_t{65535}}) {
    const GalvoAngles a = GalvoStepsToAngles(tables, step, step);
    AnglesToGalvoSteps(tables, a.x, a.y);
  }
  AnglesToGalvoSteps(tables, probe[0], probe[1]);
  tables.x.Actual(probe[0]);
  tables.x.Nominal(probe[1]);
  return 0;
}
