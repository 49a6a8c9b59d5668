/*
 * Reads comma-separated point lines into a CadPointTable, turning each point by a CoordinateMatrix
 * as it is stored. A line goes from the line reader through the blank and length checks to
 * TakeLine, which parses it straight into the next free record; a rejected line is logged and the
 * next line takes that record instead. Both readers leave table.count at the number of stored
 * points and a default CadPoint right behind the last. ReadCadPoints starts from a cleared table,
 * while ReadLayerPoints puts a range of lines behind points already there.
 */
#include "kpx/projection/cad_points.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/file.h"
#include "kpx/platform/line_reader.h"

namespace kpx::projection {
namespace {

// The order is id, x, y, z, vx, vy, vz, mark, kind; the short form leaves out the three vector
// components.
constexpr int kFullFields = 9;
constexpr int kShortFields = 6;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits at commas; returns how many fields were found (at most max).
int SplitFields(std::string_view line, std::string_view* fields, int max) {
  int n = 0;
  size_t start = 0;
  // Stopping at max means that whatever follows the last wanted field's comma is ignored. A
  // trailing comma counts as an empty field: "a,b," gives three.
  while (n < max) {
    size_t comma = line.find(',', start);
    fields[n++] = line.substr(start, comma == std::string_view::npos ? line.npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return n;
}

// The whole field must be the number, blanks around it allowed.
CadLineError ParseReal(std::string_view field, double& value) {
  std::string text(field);
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(begin, &end);
  if (end == begin) return CadLineError::kNotANumber;
  while (IsBlank(*end)) ++end;
  if (*end != '\0') return CadLineError::kNotANumber;
  // strtod returns infinity on overflow, so "1e999" is refused here together with "inf" and "nan".
  if (!std::isfinite(value)) return CadLineError::kNotFinite;
  return CadLineError::kNone;
}

// The field must be one decimal integer that fits int32_t: "12 " gives 12, while "12.5" is refused
// because the scan stops at the dot. value is written only on success.
CadLineError ParseId(std::string_view field, int32_t& value) {
  std::string text(field);
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(begin, &end, 10);
  if (end == begin) return CadLineError::kNotANumber;
  while (IsBlank(*end)) ++end;
  // long may be wider than 32 bits, so the int32_t bounds are tested besides ERANGE, which reports
  // numbers too big for long itself.
  if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    return CadLineError::kNotANumber;
  value = static_cast<int32_t>(v);
  return CadLineError::kNone;
}

// Blanks are not trimmed: " A" gives a blank, just as an empty field does.
char FirstChar(std::string_view field) { return field.empty() ? ' ' : field.front(); }

using Status = platform::LineReader::Status;

// The reader has taken the line end off; a carriage return left before it
// (a line ended by "\r\r\n") is not part of the last field either.
void StripLineEnd(std::string& line) {
  while (!line.empty() && line.back() == '\r') line.pop_back();
}

void SkipLongLine(std::string_view path, int lineNumber) {
  std::string p(path);
  log::Log(0, true, kSkippedLineFormat, p.c_str(), lineNumber,
           CadLineErrorText(CadLineError::kTooLong));
}

bool IsEmptyLine(const std::string& line) {
  for (char c : line)
    if (!IsBlank(c)) return false;
  return true;
}

// Parses and stores one line at table.records[index]; false when skipped.
bool TakeLine(const std::string& line, bool withVector, const CoordinateMatrix& t,
              std::string_view path, int lineNumber, CadPoint& point) {
  CadLineError error = ParseCadPointLine(line, withVector, point);
  if (error != CadLineError::kNone) {
    std::string p(path);
    log::Log(0, true, kSkippedLineFormat, p.c_str(), lineNumber, CadLineErrorText(error));
    return false;
  }
  // Set after the parse, which replaces the whole point with a fresh one.
  point.sourceLine = lineNumber;
  TurnPoint(t, point);
  return true;
}

}  // namespace

void TurnPoint(const CoordinateMatrix& t, CadPoint& p) {
  const Vec3 position = t.Turn({p.x, p.y, p.z});
  const Vec3 normal = t.Turn({p.vx, p.vy, p.vz});
  p.x = position.x, p.y = position.y, p.z = position.z;
  p.vx = normal.x, p.vy = normal.y, p.vz = normal.z;
}

// kNone, like a value without a case, falls out of the switch and gives "valid".
const char* CadLineErrorText(CadLineError error) {
  switch (error) {
    case CadLineError::kMissingField: return "a field is missing";
    case CadLineError::kNotANumber: return "a field is not a number";
    case CadLineError::kNotFinite: return "a coordinate is not finite";
    case CadLineError::kZeroByte: return "the line holds a zero byte";
    case CadLineError::kTooLong: return "the line is too long";
    case CadLineError::kNone: break;
  }
  return "valid";
}

// Builds the point in a local and copies it out once every field has parsed, so on an error the
// caller's point is untouched. "7,1,2,3,0,0,1,a,b" read with the vector gives id 7, position
// (1,2,3), vector (0,0,1), mark 'a' and kind 'b'.
CadLineError ParseCadPointLine(std::string_view line, bool withVector, CadPoint& point) {
  // The fields are parsed as C strings, which would end at a zero byte.
  if (line.find('\0') != std::string_view::npos) return CadLineError::kZeroByte;
  const int wanted = withVector ? kFullFields : kShortFields;
  std::string_view f[kFullFields];
  if (SplitFields(line, f, wanted) < wanted) return CadLineError::kMissingField;
  CadPoint p;
  CadLineError e = ParseId(f[0], p.id);
  double* reals[6] = {&p.x, &p.y, &p.z, &p.vx, &p.vy, &p.vz};
  const int realCount = withVector ? 6 : 3;
  // The loop ends at the first error, one from the id included, so the leftmost bad number decides
  // what is reported.
  for (int i = 0; i < realCount && e == CadLineError::kNone; ++i) e = ParseReal(f[1 + i], *reals[i]);
  if (e != CadLineError::kNone) return e;
  // Mark and kind follow the last number: f[7] and f[8] with the vector, f[4] and f[5] without.
  p.mark = FirstChar(f[realCount + 1]);
  p.kind = FirstChar(f[realCount + 2]);
  point = p;
  return CadLineError::kNone;
}

int ReadCadPoints(std::string_view path, bool withVector, const CoordinateMatrix& t,
                  CadPointTable& table) {
  table.Clear();
  const platform::File f = platform::OpenRegularFile(path);
  if (!f) return 0;
  platform::LineReader reader(f, kMaxPointLineBytes);
  std::string line;
  int n = 0;
  for (;;) {
    const Status status = reader.Next(line);
    if (status == Status::kEnd || status == Status::kError) break;
    const int lineNumber = static_cast<int>(reader.LineNumber());
    // Must come before the blank test, which does not count '\r' as blank; a line holding only
    // "\r" would otherwise be logged as lacking a field.
    StripLineEnd(line);
    if (IsEmptyLine(line)) continue;
    if (n >= kMaxPoints) {
      std::string p(path);
      log::Log(0, true, kOverCapacityFormat, p.c_str(), kMaxPoints, lineNumber);
      break;
    }
    if (status == Status::kTooLong) {
      SkipLongLine(path, lineNumber);
      continue;
    }
    if (TakeLine(line, withVector, t, path, lineNumber, table.records[n])) ++n;
  }
  table.count = n;
  // n can equal kMaxPoints here, so records needs one place more than kMaxPoints.
  table.records[n] = CadPoint{};
  return n;
}

int ReadLayerPoints(int /*layer*/, int first, int last, int destination,
                    const CoordinateMatrix& t, CadPointTable& table) {
  const std::string& path = paths::GetFilePath(paths::kLumenarPoints);
  int n = std::clamp(destination, 0, kMaxPoints);
  // Done before the file is opened, so the early return below also leaves a table cut off at
  // destination and properly ended.
  table.count = n;
  table.records[n] = CadPoint{};
  const platform::File f = platform::OpenRegularFile(path);
  if (!f || first < 1 || last < first) return n;
  platform::LineReader reader(f, kMaxPointLineBytes);
  std::string line;
  for (;;) {
    const Status status = reader.Next(line);
    if (status == Status::kEnd || status == Status::kError) break;
    const int lineNumber = static_cast<int>(reader.LineNumber());
    const int pointLine = lineNumber - 1;  // the header is line 1
    if (pointLine < first) continue;
    // The range goes by file lines: a blank or rejected line inside it uses up its number without
    // storing a point.
    if (pointLine > last) break;
    StripLineEnd(line);
    if (IsEmptyLine(line)) continue;
    if (n >= kMaxPoints) {
      log::Log(0, true, kOverCapacityFormat, path.c_str(), kMaxPoints, lineNumber);
      break;
    }
    if (status == Status::kTooLong) {
      SkipLongLine(path, lineNumber);
      continue;
    }
    if (TakeLine(line, true, t, path, lineNumber, table.records[n])) ++n;
  }
  table.count = n;
  table.records[n] = CadPoint{};
  return n;
}

}  // namespace kpx::projection
