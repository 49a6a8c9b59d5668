// ClipData.dat, the manual clip box and the clipping parameter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/clipping.h"

namespace kpx::projection {

// Carriage returns separate tokens too, so lines ending in "\r\n" split like others. No token is
// ever empty, which lets callers look at token[0] unchecked.
std::vector<std::string> ClipDataTokens(std::string_view line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) tokens.emplace_back(line.substr(start, i - start));
  }
  return tokens;
}

namespace {


// The leading integer of a token, as a C reader takes it ("2x" is 2).
bool LeadingInt(const std::string& token, long& value) {
  const char* begin = token.c_str();
  char* end = nullptr;
  // An out-of-range number comes back as the nearest limit of long, which the type check in
  // ReadClipData still refuses.
  value = std::strtol(begin, &end, 10);
  return end != begin;
}

// A finite number making up the whole token.
bool WholeNumber(const std::string& token, double& value) {
  const char* begin = token.c_str();
  char* end = nullptr;
  value = std::strtod(begin, &end);
  return end != begin && *end == '\0' && std::isfinite(value);
}

// Uses up one line of the stream whether it parses or not. Tokens beyond the wanted ones are
// ignored, and on failure values may be partly filled.
bool ReadNumbers(std::ifstream& in, int wanted, double* values) {
  std::string line;
  if (!std::getline(in, line)) return false;
  const std::vector<std::string> tokens = ClipDataTokens(line);
  if (static_cast<int>(tokens.size()) < wanted) return false;
  for (int i = 0; i < wanted; ++i)
    if (!WholeNumber(tokens[static_cast<size_t>(i)], values[i])) return false;
  return true;
}

// The bound keeps the value within int32_t, so callers can cast it and subtract 1 without
// overflow.
bool IsWhole(double v) { return std::floor(v) == v && std::fabs(v) < 1e9; }

// One entry of six lines; false when it breaks off or does not parse.
bool ReadProjectorEntry(std::ifstream& in, ClipProjector& entry) {
  double head[2], position[3], angles[3], scales[2], tilts[3], offsets[2];
  // The six lines are read strictly in file order. A failure leaves the stream inside the entry,
  // so the caller cannot resume with the next one and stops there.
  if (!ReadNumbers(in, 2, head) || !IsWhole(head[0]) || !IsWhole(head[1])) return false;
  if (head[1] < 0 || head[1] >= kCandidateRotationCount) return false;
  if (!ReadNumbers(in, 3, position) || !ReadNumbers(in, 3, angles) ||
      !ReadNumbers(in, 2, scales) || !ReadNumbers(in, 3, tilts) || !ReadNumbers(in, 2, offsets))
    return false;
  // Projectors count from 1 in the file and from 0 in memory.
  entry.number = static_cast<int32_t>(head[0]) - 1;
  entry.rotationIndex = static_cast<int32_t>(head[1]);
  entry.turn = CandidateRotation(entry.rotationIndex);
  ProjectorVector& v = entry.vector;
  v.X = position[0], v.Y = position[1], v.Z = position[2];
  v.omega = angles[0], v.phi = angles[1], v.kappa = angles[2];
  v.alpha = scales[0], v.beta = scales[1];
  v.gamma = tilts[0], v.epsilon = tilts[1], v.rho = tilts[2];  // gamma before epsilon
  v.fy = offsets[0], v.fz = offsets[1];
  entry.rotation = CalcRotationMatrix(v);
  return true;
}

// Reads the header (number of entries, own number, limit angle in degrees) and then the entries.
// Returns data.type only when it is certain which entry is our own; otherwise kClipNone, with data
// possibly partly filled.
int ReadProjectorEntries(std::ifstream& in, const std::string& name, ClipData& data) {
  std::string line;
  // A failed read leaves line empty, which the field count below refuses.
  std::getline(in, line);
  const std::vector<std::string> header = ClipDataTokens(line);
  double n = 0, k = 0, angle = 0;
  if (header.size() < 3 || !WholeNumber(header[0], n) || !WholeNumber(header[1], k) ||
      !WholeNumber(header[2], angle) || !IsWhole(n) || !IsWhole(k) || n < 1) {
    log::Log(0, true, kClipDataBadHeaderFormat, name.c_str());
    return kClipNone;
  }
  int announced = static_cast<int>(n);
  if (announced > kMaxClipProjectors) {
    log::Log(0, true, kClipDataTooManyFormat, name.c_str(), announced, kMaxClipProjectors,
             kMaxClipProjectors);
    announced = kMaxClipProjectors;
  }
  data.entries.clear();
  for (int i = 0; i < announced; ++i) {
    ClipProjector entry;
    if (!ReadProjectorEntry(in, entry)) break;
    data.entries.push_back(entry);
  }
  data.count = static_cast<int32_t>(data.entries.size());
  if (data.count < announced)
    log::Log(0, true, kClipDataShortFormat, name.c_str(), static_cast<int>(n), data.count);
  // Tested against the entries actually read. With a header "4 3 60", a broken fourth entry still
  // leaves number 3 usable, while a broken third leaves two entries and is refused.
  if (k < 1 || k > data.count) {
    log::Log(0, true, kClipDataOwnMissingFormat, name.c_str(), static_cast<int>(k), data.count);
    return kClipNone;
  }
  // The own vector is taken by position and the others are skipped by
  // number, so the two must agree. Entries that merely come in another
  // order are put in order; numbers missing or doubled leave no telling
  // which vector is whose.
  std::vector<ClipProjector> sorted = data.entries;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ClipProjector& a, const ClipProjector& b) { return a.number < b.number; });
  // Once sorted, the numbers must be exactly 0 to count - 1. File numbers 2, 1, 3 sort to 0, 1, 2
  // and pass; 1, 1, 3 become 0, 0, 2 and fail at i = 1.
  for (int i = 0; i < data.count; ++i)
    if (sorted[static_cast<size_t>(i)].number != i) {
      log::Log(0, true, kClipDataNumbersFormat, name.c_str(), data.count);
      return kClipNone;
    }
  for (int i = 0; i < data.count; ++i)
    if (data.entries[static_cast<size_t>(i)].number != i) {
      log::Log(0, true, kClipDataOrderFormat, name.c_str(), i + 1,
               data.entries[static_cast<size_t>(i)].number + 1);
      data.entries = std::move(sorted);
      // One mismatch settles it, and sorted has been moved from, so the loop must not go on.
      break;
    }
  data.own = static_cast<int32_t>(k) - 1;
  // Kept as a cosine so that the normal test can compare dot products directly: 60 degrees gives
  // 0.5, and directions closer to the normal give more.
  data.cosLimit = std::cos(angle * kDegreesToRadians);
  return data.type;
}

}  // namespace

// Takes the limits in the order xmin, xmax, ymin, ymax, zmin, zmax and turns them with t. A limit
// that is missing or unreadable stays open.
ClipBox SetupManualClipping(std::string_view line, const CoordinateMatrix& t) {
  const std::string name = paths::GetFilePath(paths::kClipData);
  const std::vector<std::string> tokens = ClipDataTokens(line);
  double given[6];
  bool open[6];
  for (int i = 0; i < 6; ++i) {
    // Even places are lower limits, odd ones upper. "0 I 5" gives x from 0 up, y from 5 up and z
    // open both ways.
    given[i] = i % 2 == 0 ? -kUnboundedLimit : kUnboundedLimit;
    open[i] = true;
    if (static_cast<size_t>(i) >= tokens.size()) continue;
    const std::string& token = tokens[static_cast<size_t>(i)];
    // Any token starting with 'I' means an open limit and passes without a message; WholeNumber
    // would refuse it and have it logged.
    if (token[0] == 'I') continue;
    double value = 0;
    if (WholeNumber(token, value)) {
      given[i] = value;
      open[i] = false;
    } else {
      log::Log(0, true, kClipDataBadLimitFormat, name.c_str(), i + 1, token.c_str());
    }
  }
  for (int axis = 0; axis < 3; ++axis) {
    const double a = given[2 * axis], b = given[2 * axis + 1];
    // Reversed limits are only reported, since the min and max below put them in order.
    if (!open[2 * axis] && !open[2 * axis + 1] && a > b)
      log::Log(0, true, kClipDataLimitOrderFormat, name.c_str(), "xyz"[axis], a, b);
  }
  const Vec3 a = t.Turn({given[0], given[2], given[4]});
  const Vec3 b = t.Turn({given[1], given[3], given[5]});
  ClipBox box;
  // A turn can reverse an axis: x from 1 to 4 turned half round z becomes -1 to -4, which is
  // stored as -4 to -1.
  box.xmin = std::min(a.x, b.x), box.xmax = std::max(a.x, b.x);
  box.ymin = std::min(a.y, b.y), box.ymax = std::max(a.y, b.y);
  box.zmin = std::min(a.z, b.z), box.zmax = std::max(a.z, b.z);

  const std::string tracePath = paths::GetFilePath(paths::kDebugClipData);
  std::FILE* trace = platform::OpenFile(tracePath, "w");
  // The box is complete by now, so a trace file that cannot be opened costs only the trace.
  if (trace == nullptr) {
    log::Log(0, true, kTraceOpenFailedFormat, tracePath.c_str());
    return box;
  }
  const double turned[6] = {box.xmin, box.xmax, box.ymin, box.ymax, box.zmin, box.zmax};
  std::fputs(kClipTraceTitle, trace);
  for (int axis = 0; axis < 3; ++axis)
    std::fprintf(trace, kClipTraceAxisFormat, given[2 * axis], given[2 * axis + 1],
                 turned[2 * axis], turned[2 * axis + 1]);
  std::fclose(trace);
  return box;
}

// The first token of the first line gives the type, and the type decides how the rest is read. box
// is written for manual clipping only; data is reset in every case.
int ReadClipData(std::string_view path, const CoordinateMatrix& t, ClipData& data, ClipBox& box) {
  data = ClipData{};
  const std::string name(path);
  std::ifstream in(platform::NativePath(path));
  if (!in) {
    if (log::Settings().outputLevel > 2) log::Log(2, true, kClipDataMissingFormat, name.c_str());
    return kClipNone;
  }
  std::string line;
  std::vector<std::string> first;
  if (std::getline(in, line)) first = ClipDataTokens(line);
  if (first.empty()) {
    log::Log(0, true, kClipDataEmptyFormat, name.c_str());
    return kClipNone;
  }
  long type = 0;
  if (!LeadingInt(first[0], type) || type < kClipNone || type > kClipNormal) {
    log::Log(0, true, kClipDataBadTypeFormat, name.c_str(), first[0].c_str());
    return kClipNone;
  }
  data.type = static_cast<int>(type);
  if (data.type == kClipNone) return kClipNone;
  if (data.type == kClipManual) {
    std::string limits;
    // Without a second line limits stays empty and all six limits are open.
    std::getline(in, limits);
    box = SetupManualClipping(limits, t);
    return kClipManual;
  }
  // A refusal comes back as kClipNone, and storing it keeps data.type equal to the result.
  data.type = ReadProjectorEntries(in, name, data);
  return data.type;
}

int ClipParameterOf(std::string_view headerToken) {
  long value = 0;
  return LeadingInt(std::string(headerToken), value) ? static_cast<int>(value) : 0;
}

// A file that is missing or empty, a blank first line and a first token without a leading integer
// all give 0, so callers cannot tell them from a written 0.
int ReadClipParameter(std::string_view pointFilePath) {
  std::ifstream in(platform::NativePath(pointFilePath));
  std::string line;
  if (!in || !std::getline(in, line)) return 0;
  const std::vector<std::string> tokens = ClipDataTokens(line);
  return tokens.empty() ? 0 : ClipParameterOf(tokens[0]);
}

}  // namespace kpx::projection
