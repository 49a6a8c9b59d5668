// The job's layers: the layer index LumenarPointsIndex.dat read into a table,
// the top layers built from the levels (a level-1 layer opens a top layer,
// deeper layers join it), the layer listing CPD.dat, the rule that picks the
// layers of the next sequencing step, and the selection of layers into
// DisplayList.dat.
//
// A damaged index never fails as a whole: a line that does not parse, a
// level below 0 or a line number below -1 (or a last line before the first)
// drops that layer's lines with a log line, and an index shorter than its
// count keeps the layers it has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kpx::projection {

inline constexpr int kMaxLayers = 2000;
inline constexpr int kMaxSelectedLayers = 2000;
inline constexpr int kNoLine = -1;

struct LayerRecord {
  int32_t level = 0;
  int32_t firstLine = kNoLine;  // point lines of LumenarPoints.dat, 1 = after the header
  int32_t lastLine = kNoLine;
  int32_t spare = 0;  // printed in the LayerNum column; nothing fills it
  int32_t topNumber = 0;
  std::string projector;
};

struct TopLayerRecord {
  int32_t defined = -1;
  int32_t firstLine = kNoLine;
  int32_t lastLine = kNoLine;
  int32_t firstLayer = -1;  // index in the layer table
  bool created = false;
  std::string projector;
};

struct LayerTable {
  std::vector<LayerRecord> layers;  // index order; size is the layer count
  bool namesFromIndex = false;
  bool loaded = false;
};

// Index header "%d,%d" and layer lines "%d,%d,%d,%s".
inline constexpr const char* kIndexHeaderScan = "%d,%d";
inline constexpr const char* kIndexLineScan = "%d,%d,%d%n";
inline constexpr const char* kShortIndexFormat =
    "WARNING: %s names %d layers but holds %d: the missing layers skipped\n";
inline constexpr const char* kBadIndexLineFormat = "WARNING: %s line %d skipped: %s\n";
inline constexpr const char* kIndexCountFormat =
    "WARNING: %s names %d layers, more than %d: the layers after %d skipped\n";

// Reads the index (Windows-spelled path). With the name flag 0 every layer's
// projector is hostName. A missing file gives an empty, unloaded table.
LayerTable LoadLayerIndex(std::string_view path, const std::string& hostName);

// True when the layer is drawn by this PC: its projector name in upper case
// equals hostName or begins with "ALL", and both line numbers are set.
bool LayerUsed(const LayerRecord& layer, const std::string& hostName);

// Sets every layer's top number and returns the top-layer table (only the
// defined records).
std::vector<TopLayerRecord> BuildTopLayers(std::vector<LayerRecord>& layers);

// The layer listing CPD.dat.
inline constexpr const char* kCpdHeaderFormat = "# Layers %5d # Top Layers %5d\n";
inline constexpr const char* kCpdTopTitle = "Level  Begin   End   LayerNum  Projector\n";
inline constexpr const char* kCpdTopFormat = "%4d %5d   %5d   %5d   %s\n";
inline constexpr const char* kCpdLayerTitle =
    " Layer # Level Begin  End LayerNum TopNum Projector\n";
inline constexpr const char* kCpdLevelOneFormat = "*%4d  %5d %5d %5d   %5d   %5d      %s\n";
inline constexpr const char* kCpdLayerFormat = " %4d  %5d %5d %5d   %5d   %5d      %s\n";
void WriteLayerListing(std::string_view path, const std::vector<LayerRecord>& layers,
                       const std::vector<TopLayerRecord>& tops);

// The last layer of the next sequencing step after layer current (layer
// numbers 1-based), or 0 when there is none.
int NextLayer(const std::vector<LayerRecord>& layers, int current);

// The work of PROJECTION_APPEND after StartCreation: writes DisplayList.dat
// from the listed layers of the job's point file.
struct LayerSelection {
  bool indexOpened = false;
  int lastLayer = 0;          // the last number of the list (0 when empty)
  std::string clipParameter;  // first token of the point file's header
};
inline constexpr const char* kSelectedPastEndFormat =
    "WARNING: %s ends at point line %d: layer %d asks for lines %d to %d\n";
inline constexpr const char* kSelectedPastIndexFormat =
    "WARNING: %s: layer %d and the layers after it are not in the index\n";
LayerSelection SelectLayers(std::string_view layerList, const std::string& hostName);

}  // namespace kpx::projection
