#include <cstdio>
#include <cstdlib>

#include "kpx/config/settings.h"
#include "kpx/hw/display_list.h"
#include "kpx/log/log.h"
#include "kpx/platform/fs.h"
#include "kpx/platform/line_reader.h"
#include "kpx/projection/display_list.h"

namespace kpx::projection {
namespace {

constexpr int kJumpDistance = 1000;
constexpr int kJumpTargetHigh = 65500;
constexpr int kJumpTargetLow = 35;
// A header word counts at most this many points; a longer file (never one
// the writer made) is read up to it so that the counts and records agree.
constexpr size_t kMaxFilePoints = 65535;
constexpr int kFieldEnd = 65535;

using hw::DisplayPoint;

struct FileLines {
  int expected = 0;
  std::vector<DisplayPoint> points;
};

// A point line: its four integers, with steps inside the field. A line that
// is longer than the bound, holds a zero byte or gives a step outside the
// field is none: it ends the file's points as a line that does not parse does
// (so no line is ever read as two, and no step wraps round to another place).
bool ParsePointLine(const platform::LineReader& reader, const std::string& line, DisplayPoint& p) {
  if (reader.HasNul()) return false;
  int x, y, laser, dwell;
  char s1, s2, s3;
  if (std::sscanf(line.c_str(), kPointLineScan, &x, &s1, &y, &s2, &laser, &s3, &dwell) != 7) return false;
  if (x < 0 || x > kFieldEnd || y < 0 || y > kFieldEnd) return false;
  p = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(laser),
       static_cast<uint16_t>(dwell)};
  return true;
}

// The expected count, then the point lines up to the first that is none.
FileLines ReadPairFile(std::FILE* f) {
  FileLines lines;
  platform::LineReader reader(f, kDisplayLineBytes);
  std::string line;
  if (reader.Next(line) != platform::LineReader::Status::kLine) return lines;
  if (std::sscanf(line.c_str(), "%d", &lines.expected) != 1) lines.expected = 0;
  DisplayPoint p;
  while (lines.points.size() < kMaxFilePoints &&
         reader.Next(line) == platform::LineReader::Status::kLine && ParsePointLine(reader, line, p))
    lines.points.push_back(p);
  return lines;
}

bool IsJump(uint16_t value, uint16_t previous) {
  return std::abs(int(value) - int(previous)) > kJumpDistance &&
         (value == kJumpTargetHigh || value == kJumpTargetLow);
}

// A point that leaps to one of the two parking codes is a glitch of the
// writer's source; it is drawn at the point before it.
void ApplyJumpRule(std::vector<DisplayPoint>& points) {
  for (size_t i = 2; i < points.size(); ++i) {
    const DisplayPoint& prev = points[i - 1];
    if (IsJump(points[i].x, prev.x) || IsJump(points[i].y, prev.y)) {
      points[i].x = prev.x;
      points[i].y = prev.y;
    }
  }
}

void CheckCount(const FileLines& lines, const char* format) {
  const int found = static_cast<int>(lines.points.size());
  if (found != lines.expected) log::Log(0, true, format, lines.expected, found);
}

}  // namespace

std::vector<uint16_t> LoadDisplayListWords(const DisplayListPaths& paths,
                                           const DisplayHeaderState& header) {
  std::FILE* pf = platform::OpenFile(paths.projection, "r");
  if (pf == nullptr) return std::vector<uint16_t>(hw::kDisplayHeaderWords, 0);
  FileLines projection = ReadPairFile(pf);
  std::fclose(pf);
  FileLines text;
  if (std::FILE* tf = platform::OpenFile(paths.text, "r"); tf != nullptr) {
    text = ReadPairFile(tf);
    std::fclose(tf);
  }
  CheckCount(projection, kProjCountWarning);
  CheckCount(text, kTextCountWarning);
  ApplyJumpRule(projection.points);

  // With layer sequencing always on, the controller is not told of zoom.
  const bool zoomAlways = header.zoomRatio == config::kZoomAlways;
  hw::DisplayListHeader words;
  words.zoomRatio = zoomAlways ? 0 : static_cast<uint16_t>(header.zoomRatio);
  words.zoomFlag = !zoomAlways && header.zoomFlag;
  words.textFlag = header.textFlag;
  return hw::EncodeDisplayList(words, projection.points, text.points);
}

double FrameRate(const std::string& path, bool compactTiming) {
  const double a = compactTiming ? 0.00003 : 0.000076;
  const double b = compactTiming ? 0.000265 : 0.000312;
  std::FILE* f = platform::OpenFile(path, "r");
  if (f == nullptr) return 0;
  int expected = 0;
  double t = 0;
  if (std::fscanf(f, "%d", &expected) == 1 && expected > 0) {
    int x, y, laser, dwell;
    while (std::fscanf(f, "%d,%d,%d,%d", &x, &y, &laser, &dwell) == 4)
      t += a + (dwell - 1) * (b - a) / 99;
  }
  std::fclose(f);
  return t != 0 ? 1 / t : 0;
}

}  // namespace kpx::projection
