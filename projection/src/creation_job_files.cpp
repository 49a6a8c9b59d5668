// JobFilesChanged: each job file against its snapshot in the Data directory.
#include <cstdio>
#include <string>

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/creation.h"

namespace kpx::projection {
namespace {

constexpr size_t kComparedLineLength = 4096;

// Lines compared up to kComparedLineLength characters; both must end together.
bool SameLines(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const size_t ea = std::min(a.find('\n', i), a.size());
    const size_t eb = std::min(b.find('\n', j), b.size());
    const size_t la = std::min(ea - i, kComparedLineLength);
    const size_t lb = std::min(eb - j, kComparedLineLength);
    if (a.compare(i, la, b, j, lb) != 0) return false;
    i = ea + 1;
    j = eb + 1;
  }
  return (i >= a.size()) == (j >= b.size());
}

struct JobFile {
  paths::PathId file;
  const char* snapshot;
};
constexpr JobFile kJobFiles[] = {
    {paths::kClipData, kClipDataSnapshot},
    {paths::kLumenarPointsIndex, kIndexSnapshot},
    {paths::kLumenarPoints, kPointsSnapshot},
};

std::string SnapshotPath(const char* name) { return paths::GetFilePath(paths::kDataDir) + name; }

}  // namespace

// A job without one of its files (a job with no ClipData.dat) matches a
// missing snapshot, so such a job is not rebuilt on every layer command.
bool Creation::JobFilesChanged() {
  bool same = true;
  for (const JobFile& f : kJobFiles) {
    std::string job, snap;
    const bool hasJob = platform::ReadTextFile(paths::GetFilePath(f.file), job);
    const bool hasSnap = platform::ReadTextFile(SnapshotPath(f.snapshot), snap);
    if (hasJob != hasSnap || (hasJob && !SameLines(job, snap))) same = false;
  }
  if (same) return false;
  for (const JobFile& f : kJobFiles) {
    std::string job;
    if (platform::ReadTextFile(paths::GetFilePath(f.file), job)) {
      platform::WriteTextFileAtomic(SnapshotPath(f.snapshot), job);
    } else {
      platform::RemoveFile(SnapshotPath(f.snapshot));
    }
  }
  return true;
}

}  // namespace kpx::projection
