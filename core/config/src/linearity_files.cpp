#include "kpx/config/linearity_files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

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

// The entries of a table file over those of table: each line (up to 401)
// that gives an entry replaces its entry. firstUnread: the number (from 1)
// of the first of the 401 lines that gave none, 0 when every one did.
struct TableRead {
  LinearityEntries entries;
  int firstUnread = 0;
};
std::optional<TableRead> ReadTableLines(std::string_view path, const LinearityTable& table) {
  const platform::File f = platform::OpenRegularFile(path);
  if (!f) return std::nullopt;
  platform::LineReader reader(f, kMaxLineBytes);
  TableRead read{table.Entries()};
  std::string line;
  for (int i = 0; i < kLinearityEntries; ++i) {
    LinearityEntry entry;
    if (ReadLine(reader, line) && ParseLinearityLine(line, entry)) {
      read.entries[i] = entry;
    } else if (read.firstUnread == 0) {
      read.firstUnread = i + 1;
    }
  }
  return read;
}

// The start-up tables: a missing file ends the process (the caller's exit),
// a line that gives no entry leaves its entry as it was.
int ReadStartupTable(const std::string& path, LinearityTable& table) {
  const std::optional<TableRead> read = ReadTableLines(path, table);
  if (!read) {
    log::Log(0, true, kMsgUnableToOpenLinearity, path.c_str());
    log::Log(0, true, kMsgProgramWillExit);
    return kLinearityMissingFile;
  }
  table.Assign(read->entries);
  return 0;
}

// A teach table serves one triangulation at a time and nothing checks it
// afterwards: a table with lines that give no entry (or no lines) would keep
// zeros or another head's angles in their place and converge on a wrong
// point. So it is taken whole or refused as a missing file is.
int ReadWholeTable(const std::string& path, LinearityTable& table) {
  const std::optional<TableRead> read = ReadTableLines(path, table);
  if (!read) {
    log::Log(0, true, kMsgUnableToOpenLinearity, path.c_str());
    return kLinearityMissingFile;
  }
  if (read->firstUnread != 0) {
    log::Log(0, true, kMsgNoLinearityTable, path.c_str(), read->firstUnread);
    return kLinearityMissingFile;
  }
  table.Assign(read->entries);
  return 0;
}

using TableReader = int (*)(const std::string& path, LinearityTable& table);

int LoadPair(LinearityTable& x, LinearityTable& y, uint16_t xEntry, uint16_t yEntry,
             bool emulationMode, TableReader read) {
  if (emulationMode) {
    FillIdentityTable(x);
    FillIdentityTable(y);
    return 0;
  }
  // Both files are read before either table changes, so a refused file
  // leaves the pair as it was.
  LinearityTable newX = x, newY = y;
  if (read(paths::GetFilePath(xEntry), newX) != 0 || read(paths::GetFilePath(yEntry), newY) != 0)
    return kLinearityMissingFile;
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
  if (end == p || !std::isfinite(actual)) return false;
  p = end;
  while (*p == ' ' || *p == '\t' || *p == ',') ++p;
  const double nominal = std::strtod(p, &end);
  if (end == p || !std::isfinite(nominal)) return false;
  entry = {nominal, actual};
  return true;
}

int ReadLinearityFile(std::string_view path, LinearityTable& table) {
  const std::optional<TableRead> read = ReadTableLines(path, table);
  if (!read) return -1;
  table.Assign(read->entries);
  return 0;
}

int LoadLinearityTables(LinearityTables& tables, bool emulationMode) {
  return LoadPair(tables.x, tables.y, paths::kGalvoXTable, paths::kGalvoYTable, emulationMode,
                  ReadStartupTable);
}

int LoadTeachLinearityTables(LinearityTables& tables, bool emulationMode) {
  return LoadPair(tables.teachX, tables.teachY, paths::kGalvoXTeach, paths::kGalvoYTeach,
                  emulationMode, ReadWholeTable);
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
