// The text files the target set is written into, and the rotated target list
// read back.

#include <cmath>
#include <cstdio>

#include "kpx/alignment/targets.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/file.h"
#include "kpx/platform/line_reader.h"

namespace kpx::alignment {
namespace {

// A line of Targets.dat is five numbers; a longer one is not one of ours and
// ends the list as a line without five values does.
constexpr size_t kRotatedLineBytes = 4096;

// A coordinate the report can work with: finite also once it is a double
// (a long double such as 1e400 is not).
bool FitsDouble(long double v) { return std::isfinite(static_cast<double>(v)); }

int RecordCount(const TargetSet& set) {
  if (set.count < 0) return 0;
  return set.count < kMaxTargets ? set.count : kMaxTargets;
}

// The record lines of the targets file and of the calibration files: one
// format, the same fields.
bool WriteRecordLines(std::FILE* f, const TargetSet& set, const char* format) {
  bool ok = true;
  for (int i = 0; i < RecordCount(set); ++i) {
    const TargetRecord& t = set.targets[static_cast<size_t>(i)];
    ok &= std::fprintf(f, format, i + 1, t.valid, static_cast<long double>(t.x),
                       static_cast<long double>(t.y), static_cast<long double>(t.z),
                       static_cast<long double>(t.mx), static_cast<long double>(t.my), t.gx,
                       t.gy, t.drift, t.searchratio, t.name.c_str()) > 0;
  }
  return ok;
}

const char* CalibrationFileName(int kind) {
  switch (kind) {
    case 3:
      return "DATA/targets-near.dat";
    case 4:
      return "DATA/targets-far.dat";
    case 5:
      return "DATA/targets-cal.dat";
    default:
      return nullptr;
  }
}

}  // namespace

bool WriteTargetsFile(const TargetSet& set, const std::string& baseName, int mode) {
  const std::string path = baseName.empty()
                               ? paths::GetFilePath(paths::kDebugDir) + kDebugTargetsName
                               : baseName + kTargetsFileExtension;
  const bool create = mode == kTargetsCreate;
  platform::File f = platform::File::Open(path, create ? "w" : "a");
  if (!f) return false;
  bool ok = create || std::fputs("\n", f.get()) >= 0;
  ok &= std::fputs(kTargetsHeadText, f.get()) >= 0;
  ok &= std::fprintf(f.get(), kTargetsTolerancesFormat, set.count,
                     static_cast<long double>(set.RmsErrMax),
                     static_cast<long double>(set.IndErrMax),
                     static_cast<long double>(set.DriftTol)) > 0;
  ok &= std::fputs(kTargetsColumnsText, f.get()) >= 0;
  ok &= WriteRecordLines(f.get(), set, kTargetsLineFormat);
  return f.Close() && ok;
}

bool WriteCalibrationTargetFile(const TargetSet& set, int kind) {
  const char* name = CalibrationFileName(kind);
  if (name == nullptr) return false;
  // The targets a calibration was made from, kept for the site: the new
  // file whole, or the old one as it was.
  platform::ReplacementFile f(paths::GetFilePath(paths::kBaseDir) + name);
  if (!f) return false;
  bool ok = std::fputs(kCalibrationColumnsText, f.get()) >= 0;
  ok &= WriteRecordLines(f.get(), set, kCalibrationLineFormat);
  return ok && f.Commit();
}

RotatedTarget TurnTarget(const TargetRecord& target, const Matrix3& m) {
  const long double p[3] = {target.x, target.y, target.z};
  long double turned[3] = {};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) turned[r] += static_cast<long double>(m[r][c]) * p[c];
  }
  return {turned[0], turned[1], turned[2], target.gx, target.gy};
}

std::vector<RotatedTarget> WriteRotatedTargetList(const TargetSet& set,
                                                  std::span<const int> working,
                                                  const Matrix3& m) {
  std::vector<RotatedTarget> entries;
  for (int index : working) {
    if (index < 0 || index >= kMaxTargets) continue;
    const TargetRecord& t = set.targets[static_cast<size_t>(index)];
    if (t.valid != 0) entries.push_back(TurnTarget(t, m));
  }
  platform::File f = platform::File::Open(paths::GetFilePath(paths::kTargets), "w");
  if (!f) return entries;
  for (const RotatedTarget& e : entries) {
    std::fprintf(f.get(), kRotatedLineFormat, static_cast<double>(e.x), static_cast<double>(e.y),
                 static_cast<double>(e.z), e.gx, e.gy);
  }
  return entries;
}

std::vector<RotatedTarget> ReadRotatedTargetList() {
  std::vector<RotatedTarget> entries;
  platform::File f = platform::File::Open(paths::GetFilePath(paths::kTargets), "r");
  if (!f) return entries;
  platform::LineReader reader(f, kRotatedLineBytes);
  std::string line;
  for (;;) {
    const platform::LineReader::Status status = reader.Next(line);
    if (status != platform::LineReader::Status::kLine) break;
    RotatedTarget e;
    if (std::sscanf(line.c_str(), kRotatedLineScan, &e.x, &e.y, &e.z, &e.gx, &e.gy) != 5) break;
    if (!FitsDouble(e.x) || !FitsDouble(e.y) || !FitsDouble(e.z)) break;
    entries.push_back(e);
  }
  return entries;
}

}  // namespace kpx::alignment
