// SelectLayers: the index is walked forward only, so a layer number not
// above the previous one takes the next index line.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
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

bool ReadLine(std::FILE* f, std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') return true;
  }
  return !line.empty();
}

// Appends point lines first ... last of the point file verbatim; returns the
// clipping parameter (the header's first token).
std::string CopyLayerLines(int layer, int first, int last, std::FILE* out) {
  const std::string& path = paths::GetFilePath(paths::kLumenarPoints);
  std::FILE* in = platform::OpenFile(path, "r");
  if (in == nullptr) return {};
  std::string line, clip;
  if (ReadLine(in, line)) {
    std::istringstream header(line);
    header >> clip;
  }
  int pointLine = 0;
  while (pointLine < last && ReadLine(in, line)) {
    ++pointLine;
    if (pointLine < first) continue;
    if (line.back() != '\n') line.push_back('\n');  // a last line without its end
    std::fputs(line.c_str(), out);
  }
  std::fclose(in);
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
  std::FILE* out = platform::OpenFile(paths::GetFilePath(paths::kDisplayList), "w");
  if (out == nullptr) return result;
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
    std::string clip = CopyLayerLines(position, layer.firstLine, layer.lastLine, out);
    if (!clip.empty()) result.clipParameter = std::move(clip);
  }
  std::fclose(out);
  return result;
}

}  // namespace kpx::projection
