// SelectLayers: the index is walked forward only, so a layer number not
// above the previous one takes the next index line.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/file.h"
#include "kpx/platform/line_reader.h"
#include "kpx/projection/cad_points.h"
#include "kpx/projection/layers.h"

namespace kpx::projection {
namespace {

std::vector<int> ParseLayerList(std::string_view text) {
  std::vector<int> numbers;
  std::istringstream in{std::string(text)};
  std::string token;
  while (in >> token && static_cast<int>(numbers.size()) < kMaxSelectedLayers) {
    const int n = std::atoi(token.c_str());
    if (n == 0) break;
    numbers.push_back(n);
  }
  return numbers;
}

void WriteBytes(std::string_view bytes, std::FILE* out) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
}

// Appends point lines first ... last of the point file verbatim (a zero byte
// included: reading DisplayList.dat reports such a line); returns the
// clipping parameter (the header's first token). A line too long to be a
// point line is not copied.
std::string CopyLayerLines(int layer, int first, int last, std::FILE* out) {
  using Status = platform::LineReader::Status;
  const std::string& path = paths::GetFilePath(paths::kLumenarPoints);
  const platform::File in = platform::OpenRegularFile(path);
  if (!in) return {};
  platform::LineReader reader(in, kMaxPointLineBytes);
  std::string line, clip;
  const Status header = reader.Next(line);
  if (header == Status::kLine && !reader.HasNul()) {
    std::istringstream text(line);
    text >> clip;
  } else if (header == Status::kLine || header == Status::kTooLong) {
    log::Log(0, true, kSkippedLineFormat, path.c_str(), 1,
             CadLineErrorText(header == Status::kTooLong ? CadLineError::kTooLong
                                                         : CadLineError::kZeroByte));
  }
  int pointLine = 0;
  while (pointLine < last) {
    const Status status = reader.Next(line);
    if (status == Status::kEnd || status == Status::kError) break;
    ++pointLine;
    if (pointLine < first) continue;
    if (status == Status::kTooLong) {
      log::Log(0, true, kSkippedLineFormat, path.c_str(), static_cast<int>(reader.LineNumber()),
               CadLineErrorText(CadLineError::kTooLong));
      continue;
    }
    WriteBytes(line, out);
    // A last line without its end gets one.
    WriteBytes(reader.End() == platform::LineEnd::kNone ? std::string_view("\n")
                                                        : platform::LineEndText(reader.End()),
               out);
  }
  if (pointLine < last)
    log::Log(0, true, kSelectedPastEndFormat, path.c_str(), pointLine, layer, first, last);
  return clip;
}

}  // namespace

LayerSelection SelectLayers(std::string_view layerList, const std::string& hostName) {
  LayerSelection result;
  const std::string& indexPath = paths::GetFilePath(paths::kLumenarPointsIndex);
  const LayerTable table = LoadLayerIndex(indexPath, hostName);
  if (!table.loaded) return result;
  result.indexOpened = true;
  const platform::File out = platform::File::Open(paths::GetFilePath(paths::kDisplayList), "w");
  if (!out) return result;
  const std::vector<int> numbers = ParseLayerList(layerList);
  if (!numbers.empty()) result.lastLayer = numbers.back();
  const int count = static_cast<int>(table.layers.size());
  int position = 0;  // index lines read so far
  for (const int wanted : numbers) {
    position = wanted > position ? wanted : position + 1;
    if (position > count) {
      log::Log(0, true, kSelectedPastIndexFormat, indexPath.c_str(), position);
      break;
    }
    const LayerRecord& layer = table.layers[static_cast<size_t>(position - 1)];
    if (!LayerUsed(layer, hostName)) continue;
    std::string clip = CopyLayerLines(position, layer.firstLine, layer.lastLine, out.get());
    if (!clip.empty()) result.clipParameter = std::move(clip);
  }
  return result;
}

}  // namespace kpx::projection
