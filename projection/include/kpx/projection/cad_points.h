// CAD point records and the text files that carry them: the job's point file
// LumenarPoints.dat, the current point list DisplayList.dat (full lines:
// id, x, y, z, vx, vy, vz, mark, kind) and the clipping points files (short
// lines: id, x, y, z, mark, kind).
//
// Reading never fails as a whole: a line that lacks a field, holds a
// non-number, NaN, an infinity or a zero byte, or is longer than
// kMaxPointLineBytes, is skipped with a log line naming the file and the
// line, and reading goes on; a file with more points than the table
// holds is read up to the capacity and the rest is reported once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kpx/projection/coordinate_matrix.h"

namespace kpx::projection {

// Capacity of every point table of the chain (CAD, point and display records).
inline constexpr int kMaxPoints = 80000;
// The longest line of a point file that is read or copied (a point line needs
// a few hundred bytes); a longer line is skipped with a message.
inline constexpr size_t kMaxPointLineBytes = 65536;
inline constexpr int32_t kEndOfListId = -1;

inline constexpr char kMarkRunStart = '*';
inline constexpr char kMarkRunEnd = '#';
inline constexpr char kKindProjection = 'p';
inline constexpr char kKindText = 't';
inline constexpr char kKindEnd = 'x';

struct CadPoint {
  int32_t id = kEndOfListId;
  double x = 0, y = 0, z = 0;
  double vx = 0, vy = 0, vz = 0;
  char mark = ' ';
  char kind = ' ';
  int32_t sourceLine = 0;  // line of the file it came from, for messages
};

// Turns the point and its normal by T (p' = T p).
void TurnPoint(const CoordinateMatrix& t, CadPoint& point);

enum class CadLineError { kNone, kMissingField, kNotANumber, kNotFinite, kZeroByte, kTooLong };
const char* CadLineErrorText(CadLineError error);

// Parses one line (without its line end). withVector selects the full
// variant; fields are separated by commas only. A zero byte anywhere in the
// line gives kZeroByte; kTooLong is the file reader's, for a line it did not
// take whole.
CadLineError ParseCadPointLine(std::string_view line, bool withVector, CadPoint& point);

// A table of CAD point records, allocated once at its capacity.
struct CadPointTable {
  CadPointTable() : records(kMaxPoints + 1) {}
  std::vector<CadPoint> records;  // the last slot holds the end record
  int count = 0;
  void Clear() { count = 0; records[0].id = kEndOfListId; }
};

// Reads the file (Windows-spelled path) into the table, turning each point by
// t, and ends the list with an end record. Returns the number of records; a
// missing file gives 0.
int ReadCadPoints(std::string_view path, bool withVector, const CoordinateMatrix& t,
                  CadPointTable& table);

// Appends point lines first ... last (1 = the first line after the header)
// of the job's point file to the table from index destination on, turned by
// t. Returns the new count. Lines the table cannot hold are reported once.
int ReadLayerPoints(int layer, int first, int last, int destination, const CoordinateMatrix& t,
                    CadPointTable& table);

// What the clipping step did: with a clip type other than 0 applied, the
// caller reads its points back from the clipping points file readBack
// (short lines), which holds written records. Not applied: the caller keeps
// its own list.
struct ClipOutcome {
  bool applied = false;
  int written = 0;
  std::string readBack;
};

// The clipping step over the first table.count records. Empty: clip type 0.
using ClipPointsFn = std::function<ClipOutcome(const CadPointTable& table)>;

// Formats of the messages about skipped lines.
inline constexpr const char* kSkippedLineFormat = "WARNING: %s line %d skipped: %s\n";
inline constexpr const char* kOverCapacityFormat =
    "WARNING: %s holds more than %d points: line %d and the lines after it skipped\n";

}  // namespace kpx::projection
