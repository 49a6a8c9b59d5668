/*
 * Reads the layer index of a point file into a table, groups the layers under their level 1
 * openers, lists the result and steps from layer to layer. Loading checks each line in two stages,
 * first as raw bytes and then as parsed numbers, and logs what it rejects. A rejected line still
 * fills a slot, because a layer is known by its position in the table. Line ranges are either set
 * at both ends or kNoLine at both, and the later functions depend on that.
 */
#include <cctype>
#include <cstdio>
#include <cstring>

#include "kpx/log/log.h"
#include "kpx/platform/file.h"
#include "kpx/platform/fs.h"
#include "kpx/platform/line_reader.h"
#include "kpx/projection/layers.h"

namespace kpx::projection {
namespace {

// An index line is a few numbers and a projector name.
constexpr size_t kMaxIndexLineBytes = 4096;

// Why a line as read cannot be parsed, or nullptr: sscanf would stop at a
// zero byte and take the line's beginning for all of it.
const char* ReadFault(platform::LineReader::Status status, const platform::LineReader& reader) {
  // Checked first, since an overlong line is refused whatever it holds.
  if (status == platform::LineReader::Status::kTooLong) return "line too long";
  if (reader.HasNul()) return "zero byte in the line";
  return nullptr;
}

// An overlong line counts as read, so that it takes up a slot in the table; end of file and read
// errors do not.
bool GotLine(platform::LineReader::Status status) {
  return status == platform::LineReader::Status::kLine ||
         status == platform::LineReader::Status::kTooLong;
}

// The tail is cut first, so an all-blank text ends with both bounds at 0 and gives an empty name.
// The unsigned char casts matter because isspace is undefined for negative values.
std::string TrimmedName(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  size_t begin = 0;
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  return std::string(text.substr(begin, end - begin));
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Why a parsed layer line cannot be used as it stands, or nullptr.
const char* LayerFault(const LayerRecord& r) {
  // The tests build on each other: once both numbers are known to be set or unset together, the
  // last comparison can only fail for a real range, such as 9 to 5.
  if (r.level < 0) return "level below 0";
  if (r.firstLine < kNoLine || r.lastLine < kNoLine || r.firstLine == 0 || r.lastLine == 0)
    return "line number out of range";
  if ((r.firstLine == kNoLine) != (r.lastLine == kNoLine)) return "only one line number set";
  if (r.lastLine < r.firstLine) return "last line before the first";
  return nullptr;
}

// Returns a usable record in every case. A line that does not scan gives a default record; one
// that scans with bad values keeps its name but loses its line range.
LayerRecord ParseLayerLine(const std::string& line, const std::string& path, int lineNumber,
                           bool namesFromIndex, const std::string& hostName) {
  LayerRecord r;
  int consumed = 0;
  // consumed is where the name part starts; if it is still 0 the scan did not get that far, and
  // the substr below would begin at the wrong place.
  if (std::sscanf(line.c_str(), kIndexLineScan, &r.level, &r.firstLine, &r.lastLine,
                  &consumed) < 3 || consumed == 0) {
    log::Log(0, true, kBadIndexLineFormat, path.c_str(), lineNumber, "not level,first,last,name");
    return LayerRecord{};
  }
  // The name follows a comma; a line without one has no name.
  std::string_view rest = std::string_view(line).substr(static_cast<size_t>(consumed));
  rest = rest.empty() || rest[0] != ',' ? std::string_view() : rest.substr(1);
  // Without names in the index each layer gets the host's own name, so the name test in LayerUsed
  // passes for it.
  r.projector = namesFromIndex ? TrimmedName(rest) : hostName;
  if (const char* fault = LayerFault(r)) {
    log::Log(0, true, kBadIndexLineFormat, path.c_str(), lineNumber, fault);
    // The level is kept where possible, as BuildTopLayers and NextLayer group by it; without line
    // numbers LayerUsed refuses the layer.
    r.level = r.level < 0 ? 0 : r.level;
    r.firstLine = r.lastLine = kNoLine;
  }
  return r;
}

}  // namespace

// loaded stays false only when the file cannot be opened. A bad header gives a loaded table
// without layers, and a short file gives the layers found so far.
LayerTable LoadLayerIndex(std::string_view pathText, const std::string& hostName) {
  LayerTable table;
  const std::string path(pathText);
  const platform::File f = platform::OpenRegularFile(path);
  if (!f) return table;
  platform::LineReader reader(f, kMaxIndexLineBytes);
  std::string line;
  int count = 0, nameFlag = 0;
  const platform::LineReader::Status header = reader.Next(line);
  // One number is enough for the header; the name flag may be missing and then stays 0. The scan
  // runs only on a line that passed the byte checks.
  if (!GotLine(header) || ReadFault(header, reader) != nullptr ||
      std::sscanf(line.c_str(), kIndexHeaderScan, &count, &nameFlag) < 1 || count < 0) {
    log::Log(0, true, kBadIndexLineFormat, path.c_str(), 1, "not a layer count");
    count = 0;
  }
  if (count > kMaxLayers) {
    log::Log(0, true, kIndexCountFormat, path.c_str(), count, kMaxLayers, kMaxLayers);
    count = kMaxLayers;
  }
  table.namesFromIndex = nameFlag != 0;
  table.layers.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const platform::LineReader::Status status = reader.Next(line);
    if (!GotLine(status)) break;
    if (const char* fault = ReadFault(status, reader)) {
      log::Log(0, true, kBadIndexLineFormat, path.c_str(), i + 2, fault);
      // The default record holds the place, so the layers after it keep their numbers.
      table.layers.push_back(LayerRecord{});
      continue;
    }
    table.layers.push_back(ParseLayerLine(line, path, i + 2, table.namesFromIndex, hostName));
  }
  if (static_cast<int>(table.layers.size()) < count)
    log::Log(0, true, kShortIndexFormat, path.c_str(), count,
             static_cast<int>(table.layers.size()));
  table.loaded = true;
  return table;
}

// Names compare without regard to case, and whatever starts with ALL matches every host.
bool LayerUsed(const LayerRecord& layer, const std::string& hostName) {
  if (layer.firstLine == kNoLine || layer.lastLine == kNoLine) return false;
  const std::string name = Upper(layer.projector);
  return name == Upper(hostName) || name.compare(0, 3, "ALL") == 0;
}

// A top layer is a level 1 layer with the deeper layers that follow it, up to the next level 1 or
// 0. Levels 1, 2, 2, 0, 1 give two tops, starting at layers 0 and 4. The topNumber of each layer
// is written back into the list.
std::vector<TopLayerRecord> BuildTopLayers(std::vector<LayerRecord>& layers) {
  std::vector<TopLayerRecord> tops;
  const int count = static_cast<int>(layers.size());
  int i = 0;
  while (i < count) {
    LayerRecord& opener = layers[static_cast<size_t>(i)];
    if (opener.level != 1) {
      opener.topNumber = 0;
      ++i;
      continue;
    }
    TopLayerRecord top;
    top.defined = 1;
    top.projector = opener.projector;
    top.firstLine = opener.firstLine;
    top.lastLine = opener.lastLine;
    top.firstLayer = i;
    const int t = static_cast<int>(tops.size());
    opener.topNumber = t;
    for (++i; i < count && layers[static_cast<size_t>(i)].level > 1; ++i) {
      LayerRecord& member = layers[static_cast<size_t>(i)];
      member.topNumber = t;
      // The range runs from the first line number set in the group to the last one set: an opener
      // without lines and members 5-9 and 12-20 give 5-20.
      if (top.firstLine == kNoLine) top.firstLine = member.firstLine;
      if (member.lastLine != kNoLine) top.lastLine = member.lastLine;
    }
    tops.push_back(top);
  }
  return tops;
}

void WriteLayerListing(std::string_view path, const std::vector<LayerRecord>& layers,
                       const std::vector<TopLayerRecord>& tops) {
  std::FILE* f = platform::OpenFile(path, "w");
  if (f == nullptr) return;
  std::fprintf(f, kCpdHeaderFormat, static_cast<int>(layers.size()), static_cast<int>(tops.size()));
  std::fputs(kCpdTopTitle, f);
  for (const TopLayerRecord& t : tops)
    std::fprintf(f, kCpdTopFormat, t.defined, t.firstLine, t.lastLine, t.firstLayer,
                 t.projector.c_str());
  std::fputs(kCpdLayerTitle, f);
  for (size_t i = 0; i < layers.size(); ++i) {
    const LayerRecord& l = layers[i];
    std::fprintf(f, l.level == 1 ? kCpdLevelOneFormat : kCpdLayerFormat, static_cast<int>(i),
                 l.level, l.firstLine, l.lastLine, l.spare, l.topNumber, l.projector.c_str());
  }
  std::fclose(f);
}

// Skips the layers deeper than current, then moves to the end of the group that follows. With
// levels 1, 2, 2, 1, 2, layer 1 leads past 2 and 3 to layer 4 and on to its last member, 5.
// Returns 0 when nothing follows.
int NextLayer(const std::vector<LayerRecord>& layers, int current) {
  const int count = static_cast<int>(layers.size());
  // Layer numbers are 1-based; slots past the last layer have level 0.
  auto lev = [&](int n) { return n >= 1 && n <= count ? layers[static_cast<size_t>(n - 1)].level : 0; };
  if (current < 0) current = 0;
  int k = current + 1;
  while (k <= count && lev(k) > lev(current)) ++k;
  int n = k;
  while (n < count && lev(n + 1) > lev(k)) ++n;
  return n > count ? 0 : n;
}

}  // namespace kpx::projection
