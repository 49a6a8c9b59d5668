// The Diagnostics program's display list: projection points and text points,
// read from a display-list file pair (".dat" projection lines, ".txt" text
// lines) or from the built-in test pattern, then sent by the controller
// link. The text form is that of the display-list files: a count line, then
// one "X, Y, laser, dwell" line per point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kpx::diagnostics {

struct PointEntry {
  uint16_t x = 0, y = 0;
  uint16_t laser = 0;
  uint16_t dwell = 0;
  friend bool operator==(const PointEntry&, const PointEntry&) = default;
};

// The dwell modes of the Display List page.
enum class DwellMode { kNone, kAll, kCad, kFill };

// A dwell above this is a CAD point; at or below it a fill point.
inline constexpr int kCadDwellAbove = 5;

class DisplayList {
 public:
  std::vector<PointEntry> projection;
  std::vector<PointEntry> text;

  // The points of one file's text form; nullopt when the count line or a
  // point line is not numbers, or when fewer point lines follow than the
  // count says. Lines after the counted ones are ignored.
  static std::optional<std::vector<PointEntry>> Parse(std::string_view text, std::string* why = nullptr);
  // The pair: both files must open and parse. why says what failed.
  static std::optional<DisplayList> ReadPair(const std::string& datPath, const std::string& txtPath,
                                             std::string* why = nullptr);
  // The built-in test pattern (resources 123 and 124).
  static DisplayList TestPattern();

  // Set All gives every point the value; Set CAD Pt. gives it to the CAD
  // points (dwell above 5) and Set Fill Pt. to the fill points (5 or less),
  // which is how the page's defaults (CAD 75, fill 1) are meant.
  void ApplyDwell(DwellMode mode, int value);
};

// The text of a built-in display-list resource of type "DISPLAY_TABLE"
// (123: projection lines, 124: text lines); empty for any other number.
std::string_view DisplayTableResource(int number);

// The pair of a chosen file: a ".txt" gives its ".dat" and itself, any
// other name itself and the same name with ".txt".
struct FilePair {
  std::string dat, txt;
};
FilePair PairOf(const std::string& chosen);

}  // namespace kpx::diagnostics
