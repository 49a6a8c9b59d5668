// The tool's targets: the target set that alignment works from, the tool
// definition that loads it, and the files it is written into.
//
// The set is a plain object owned by whoever serves the target commands (the
// server's target module); everything that touches it runs on the command
// thread, so nothing here locks. A client loads the nominal positions with a
// tool definition; the target scan fills in the measured galvo positions and
// the valid flags; the alignment fits read the valid targets and fill in gx,
// gy when they take them.
//
// Names hold at most 31 characters (a 32-byte text with its terminator on
// the projector PC): the loader cuts a longer name, and reports that it did.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kpx::alignment {

inline constexpr int kMaxTargets = 600;
inline constexpr size_t kMaxNameLength = 31;

struct TargetRecord {
  std::string name;  // at most kMaxNameLength characters
  // Nominal position in tool coordinates (inches, or millimetres with Uom 0).
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  // Measured galvo position of the target centre, in steps; 0 until scanned.
  double mx = 0.0;
  double my = 0.0;
  double searchratio = 0.0;  // search-box scale of the target scan
  // mx, my rounded half up to whole steps, when an alignment takes the target.
  int32_t gx = 0;
  int32_t gy = 0;
  int32_t valid = 0;  // 1: found by the last scan, may take part in an alignment
  int32_t drift = 0;
  int32_t spare = 0;  // sixth value of the definition line, carried only

  bool operator==(const TargetRecord&) const = default;
};

struct TargetSet {
  // Records 0 .. count-1 are the tool's targets; never more than kMaxTargets.
  int32_t count = 0;
  int32_t currentTarget = 0;  // last addressed by a manual scan or a positioning
  double RmsErrMax = 0.0;     // largest accepted RMS discrepancy of a final alignment
  double IndErrMax = 0.0;     // largest accepted discrepancy of one target
  double DriftTol = 0.0;
  std::array<TargetRecord, kMaxTargets> targets{};

  bool operator==(const TargetSet&) const = default;
};

// What became of a tool definition. A refused definition changed nothing;
// a loaded one may still come with warnings, lines for the log.
struct ToolDefinitionResult {
  bool loaded = false;
  std::string refusal;  // one line without its line feed; empty when loaded
  std::vector<std::string> warnings;
};

// Line formats of a tool definition.
inline constexpr const char* kToolHeaderScan = "%d %Lf %Lf %Lf";
inline constexpr const char* kToolTargetScan = "%Lf %Lf %Lf %Lf %d %d";

// Loads a tool definition from its argument lines (the end marker not among
// them): line 1 "%d %Lf %Lf %Lf" with the count and RmsErrMax, IndErrMax,
// DriftTol; then per target a name line (the whole line) and a line
// "%Lf %Lf %Lf %Lf %d %d" with x, y, z, searchratio, drift, spare.
//
// The definition is checked whole before anything is stored, so a refusal
// leaves the set as it was. Refused: a header without its four numbers, a
// negative count, a target line without six numbers, a number that is not
// finite or an integer beyond 32 bits. Loaded with a warning: a count above
// kMaxTargets (only that many records are read, and the count becomes
// kMaxTargets), a definition that ends early (the targets it does not reach
// keep their numbers and have empty names), lines after the last target, a
// name cut to kMaxNameLength characters. Each target's name is cleared before
// its line is read; mx, my, gx, gy and valid keep what they held.
ToolDefinitionResult LoadToolDefinition(TargetSet& set, std::span<const std::string> lines);

// Index 0 .. kMaxTargets-1 names a record: true, and when the index is below
// the count that target's valid flag is cleared. False for any other index,
// which changes nothing.
bool InvalidateTarget(TargetSet& set, int index);

// The valid targets 0 .. count-1, in target order: the working list of a
// final alignment.
std::vector<int> ValidTargets(const TargetSet& set);

// Targets file: written for the record after a tool definition and by the
// alignments. Append mode starts with an empty line, so the blocks of one
// file stay apart.
inline constexpr const char* kTargetsFileExtension = ".tgt";
inline constexpr const char* kDebugTargetsName = "targets.dat";
inline constexpr const char* kTargetsHeadText = "Num Tgts RmsErrMax IndErrMax DriftTol\n";
inline constexpr const char* kTargetsTolerancesFormat = "  %d       %Lf    %Lf    %Lf\n";
inline constexpr const char* kTargetsColumnsText =
    "# valid x,y,z,mx,my,gx,gy drift searchratio name\n";
inline constexpr const char* kTargetsLineFormat =
    "%2d %3d %Lf %Lf %Lf %Lf %Lf %d %d %d %.1f \"%s\"\n";
inline constexpr int kTargetsCreate = 1;

// Writes the set to baseName + ".tgt", or to targets.dat in the Debug
// directory when baseName is empty. Mode kTargetsCreate writes the file from
// scratch; any other mode appends an empty line and the block. A file that
// cannot be opened is skipped without a word: false, and nothing else.
bool WriteTargetsFile(const TargetSet& set, const std::string& baseName, int mode);

// Calibration target files, under the base directory: kind 3 DATA/targets-near.dat,
// 4 DATA/targets-far.dat, 5 DATA/targets-cal.dat, always from scratch. Every
// line starts with '#' and there is no tolerance header. Any other kind writes
// nothing (false), as does a file that cannot be opened.
inline constexpr const char* kCalibrationColumnsText =
    "# Valid x,y,z,mx,my,gx,gy drift searchratio name\n";
inline constexpr const char* kCalibrationLineFormat =
    "#%2d %1d %Lf %Lf %Lf %Lf %Lf %d %d %d %.1f \"%s\"\n";
bool WriteCalibrationTargetFile(const TargetSet& set, int kind);

// The rotated target list Targets.dat (Data directory): the targets of an
// alignment turned into the projector's aligned frame, with their galvo steps,
// as the discrepancy report reads them back.
inline constexpr const char* kRotatedLineFormat = "%.12f %.12f %.12f %d %d\n";
inline constexpr const char* kRotatedLineScan = "%Lf %Lf %Lf %d %d";

// Row-major: p' = M p, x' = m[0][0] x + m[0][1] y + m[0][2] z.
using Matrix3 = std::array<std::array<double, 3>, 3>;

struct RotatedTarget {
  long double x = 0.0L;
  long double y = 0.0L;
  long double z = 0.0L;
  int32_t gx = 0;
  int32_t gy = 0;
};

// Turns the target's nominal position by m; gx, gy are the target's.
RotatedTarget TurnTarget(const TargetRecord& target, const Matrix3& m);

// Creates Targets.dat with one line per valid target of the working list, in
// list order (indices outside the record array and invalid targets are left
// out). Returns the entries written, turned: the caller's working entries
// take their coordinates from them. The entries come back even when the file
// could not be written.
std::vector<RotatedTarget> WriteRotatedTargetList(const TargetSet& set,
                                                  std::span<const int> working, const Matrix3& m);

// Targets.dat read back: its lines in order up to the first that does not
// give five values, or whose coordinates are not finite numbers (as doubles:
// a hand-edited "nan" or "1e400" ends the list as a line without five values
// does). Empty when the file is missing.
std::vector<RotatedTarget> ReadRotatedTargetList();

}  // namespace kpx::alignment
