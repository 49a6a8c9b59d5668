// The display-list files and the display list the controller receives.
//
// A pair of files per build: projection lines and text lines, each file
// "%i\n" with the expected line count, then one line per galvo point
// "X,Y,laser,dwell" (dwell right-aligned in four characters). The two files
// of a pair together never hold more than 20000 point lines. The loader
// reads the pair back into 16-bit words: five header words (projection
// count, zoom ratio, zoom state, text count, text state), then four words
// per point (X, Y, laser, dwell).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kpx/projection/fill_points.h"

namespace kpx::projection {

inline constexpr int kDisplayLineBudget = 20000;

struct DisplayListPaths {
  std::string projection;  // Windows-spelled
  std::string text;
};
// Projectiondata.dat / Projectiondata.txt of the direct chain.
DisplayListPaths DirectDisplayListPaths();

inline constexpr const char* kCountFormat = "%i\n";
// One point line: "%.0f," X step, "%.0f," Y step, "%i," laser, "%4d\n" dwell.
inline constexpr const char* kPointLineFormat = "%.0f,%.0f,%i,%4d\n";
// What the loader accepts as a point line: four integers, one separator each,
// the steps X and Y within 0 ... 65535, in a line of at most
// kDisplayLineBytes bytes with its line end (the writer's take some twenty).
inline constexpr const char* kPointLineScan = "%d%c%d%c%d%c%d";
inline constexpr size_t kDisplayLineBytes = 512;

// Expected line counts written as the files' first lines.
DisplayCounts ExpectedLineCounts(std::span<const DisplayPoint> display, DisplayCounts counts);

// Writes the pair from the display points; empties the node pool. adap is
// the dwell policy (Adap setting).
void WriteDisplayList(const DisplayListPaths& paths, int count, DisplayCounts counts, int adap,
                      ChainState& state);

// Writes the empty pair ("0" in both files).
void WriteEmptyDisplayList(const DisplayListPaths& paths);

// The controller's display state that goes into the header words.
struct DisplayHeaderState {
  int zoomRatio = 0;
  bool zoomFlag = false;
  bool textFlag = false;
};

inline constexpr const char* kProjCountWarning = "WARNING: Proj - %d lines expected, %d lines found\n";
inline constexpr const char* kTextCountWarning = "WARNING: Text - %d lines expected, %d lines found\n";

// Reads the pair into display-list words (the empty list, five zero words,
// when the projection file is missing).
std::vector<uint16_t> LoadDisplayListWords(const DisplayListPaths& paths,
                                           const DisplayHeaderState& header);

// Frames per second at which the controller draws one file of a pair; 0 when
// the file is missing or its count is not positive. compactTiming selects the
// per-point times of the KPX2, KPX4 and KPX5 heads.
double FrameRate(const std::string& path, bool compactTiming);

}  // namespace kpx::projection
