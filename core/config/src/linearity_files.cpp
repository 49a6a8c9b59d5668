#include "kpx/config/linearity_files.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/file.h"
#include "kpx/platform/fs.h"
#include "kpx/platform/line_reader.h"

namespace kpx::config {
namespace {

// A table line is two numbers; a longer line is no table line (it is passed
// over and its entry keeps its value).
constexpr size_t kMaxLineBytes = 4096;

// The next line's text; false at the end of the file. A line too long to be
// a table line gives empty text, which does not parse.
bool ReadLine(platform::LineReader& reader, std::string& line) {
  switch (reader.Next(line)) {
    case platform::LineReader::Status::kLine: return true;
    case platform::LineReader::Status::kTooLong: line.clear(); return true;
    case platform::LineReader::Status::kEnd:
    case platform::LineReader::Status::kError: break;
  }
  return false;
}

int LoadPair(LinearityTable& x, LinearityTable& y, uint16_t xEntry, uint16_t yEntry,
             bool emulationMode, bool exitOnMissing) {
  if (emulationMode) {
    FillIdentityTable(x);
    FillIdentityTable(y);
    return 0;
  }
  // Both files are read before either table changes, so a missing file
  // leaves the pair as it was.
  LinearityTable newX = x, newY = y;
  for (auto [table, entry] : {std::pair{&newX, xEntry}, std::pair{&newY, yEntry}}) {
    const std::string& path = paths::GetFilePath(entry);
    if (ReadLinearityFile(path, *table) != 0) {
      log::Log(0, true, kMsgUnableToOpenLinearity, path.c_str());
      if (exitOnMissing) log::Log(0, true, kMsgProgramWillExit);
      return kLinearityMissingFile;
    }
  }
  x = newX;
  y = newY;
  return 0;
}

}  // namespace

bool ParseLinearityLine(std::string_view line, LinearityEntry& entry) {
  const std::string text(line);
  const char* p = text.c_str();
  char* end = nullptr;
  const double actual = std::strtod(p, &end);
  if (end == p) return false;
  p = end;
  while (*p == ' ' || *p == '\t' || *p == ',') ++p;
  const double nominal = std::strtod(p, &end);
  if (end == p) return false;
  entry = {nominal, actual};
  return true;
}

int ReadLinearityFile(std::string_view path, LinearityTable& table) {
  const platform::File f = platform::OpenRegularFile(path);
  if (!f) return -1;
  platform::LineReader reader(f, kMaxLineBytes);
  LinearityEntries entries = table.Entries();
  std::string line;
  for (int i = 0; i < kLinearityEntries && ReadLine(reader, line); ++i) {
    LinearityEntry entry;
    if (ParseLinearityLine(line, entry)) entries[i] = entry;
  }
  table.Assign(entries);
  return 0;
}

int LoadLinearityTables(LinearityTables& tables, bool emulationMode) {
  return LoadPair(tables.x, tables.y, paths::kGalvoXTable, paths::kGalvoYTable, emulationMode,
                  true);
}

int LoadTeachLinearityTables(LinearityTables& tables, bool emulationMode) {
  return LoadPair(tables.teachX, tables.teachY, paths::kGalvoXTeach, paths::kGalvoYTeach,
                  emulationMode, false);
}

void ExitForMissingLinearityFile() {
  platform::SleepMs(kLinearityExitPauseMs);
  std::exit(kLinearityMissingFile);
}

int WriteLinearityDump(std::string_view name, bool overwrite) {
  const std::string output = name.empty()
                                 ? paths::GetFilePath(paths::kDebugDir) + kLinearityDumpDefaultName
                                 : std::string(name) + kLinearityDumpExtension;
  // The sources are opened first so that a missing table leaves an existing
  // dump untouched.
  const platform::File fx = platform::OpenRegularFile(paths::GetFilePath(paths::kGalvoXTable));
  const platform::File fy = platform::OpenRegularFile(paths::GetFilePath(paths::kGalvoYTable));
  if (!fx || !fy) return -1;
  platform::File out = platform::File::Open(output, overwrite ? "w" : "a");
  if (!out) return -1;
  if (!overwrite) std::fputc('\n', out.get());
  std::fputs(kLinearityDumpHeader, out.get());
  platform::LineReader readerX(fx, kMaxLineBytes), readerY(fy, kMaxLineBytes);
  std::string lineX, lineY;
  for (int i = 0; i < kLinearityEntries; ++i) {
    const bool haveX = ReadLine(readerX, lineX);
    const bool haveY = ReadLine(readerY, lineY);
    LinearityEntry x, y;
    if (!haveX || !haveY || !ParseLinearityLine(lineX, x) || !ParseLinearityLine(lineY, y))
      continue;
    std::fprintf(out.get(), kLinearityDumpLine, static_cast<long double>(x.nominal),
                 static_cast<long double>(x.actual), static_cast<long double>(y.actual));
  }
  return 0;
}

}  // namespace kpx::config
