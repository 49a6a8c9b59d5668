// Display-list pairs and ILDA image files, the exchange format that laser
// show software and viewers read.
//
// A pair is two text files (projection lines, then text lines), each "%i\n"
// with its line count and then one line "X,Y,laser,dwell" per galvo point.
// The ILDA file holds one frame with every point of the pair, projection
// points first: X and Y are the galvo steps less 32768 (the field's centre at
// 0), the laser value picks lit (non-zero) or blanked, and the dwell, which
// the format has no place for, is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kpx::ilda {

struct GalvoPoint {
  int x = 0, y = 0;  // galvo steps, 0 ... 65535
  int laser = 0;     // 0: blanked
  int dwell = 0;
};

struct Colour {
  uint8_t r = 0, g = 255, b = 0;
};

// One frame holds at most this many points.
inline constexpr int kMaxFramePoints = 65535;

// Reads one file of a pair. Every problem is an error, so that nothing is
// converted from half a list: a missing or unreadable file, a count line
// that is not a count (or counts more points than a frame holds), fewer or
// more point lines than the count (blank lines at the end aside), a line
// that is not four integers, or steps outside 0 ... 65535. On error, returns
// nothing and says why in `error`.
std::optional<std::vector<GalvoPoint>> ReadDisplayListFile(const std::string& path,
                                                           std::string& error);

// The ILDA bytes of one frame (format 4: 3D, or 5: 2D, both true colour)
// followed by the closing header. At most kMaxFramePoints points.
std::vector<uint8_t> EncodeIlda(const std::vector<GalvoPoint>& points, int format,
                                const Colour& colour, const std::string& frameName);

}  // namespace kpx::ilda
