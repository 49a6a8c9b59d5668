#include "kpx/config/linearity_files.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"

namespace kpx::config {
namespace {

// One line without its line end; false at the end of the file.
bool ReadLine(std::FILE* f, std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

struct FileCloser {
  void operator()(std::FILE* f) const { if (f != nullptr) std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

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
  File f(platform::OpenFile(path, "r"));
  if (!f) return -1;
  LinearityEntries entries = table.Entries();
  std::string line;
  for (int i = 0; i < kLinearityEntries && ReadLine(f.get(), line); ++i) {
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
  File fx(platform::OpenFile(paths::GetFilePath(paths::kGalvoXTable), "r"));
  File fy(platform::OpenFile(paths::GetFilePath(paths::kGalvoYTable), "r"));
  if (!fx || !fy) return -1;
  File out(platform::OpenFile(output, overwrite ? "w" : "a"));
  if (!out) return -1;
  if (!overwrite) std::fputc('\n', out.get());
  std::fputs(kLinearityDumpHeader, out.get());
  std::string lineX, lineY;
  for (int i = 0; i < kLinearityEntries; ++i) {
    const bool haveX = ReadLine(fx.get(), lineX);
    const bool haveY = ReadLine(fy.get(), lineY);
    LinearityEntry x, y;
    if (!haveX || !haveY || !ParseLinearityLine(lineX, x) || !ParseLinearityLine(lineY, y))
      continue;
    std::fprintf(out.get(), kLinearityDumpLine, static_cast<long double>(x.nominal),
                 static_cast<long double>(x.actual), static_cast<long double>(y.actual));
  }
  return 0;
}

}  // namespace kpx::config
