// The files that keep a site's results survive a write that stops half-way:
// each is written whole under another name and renamed over the old one, so
// a kill or a full disk in the middle leaves the old file as it was, never a
// short or empty one.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <string>

#include "kpx/alignment/calibration.h"
#include "kpx/alignment/projector_vector_file.h"
#include "kpx/alignment/targets.h"
#include "kpx/config/settings.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/testsupport/temp_root.h"
#include "synthetic_targets.h"

namespace kpx::alignment {
namespace {

// While it lives, no file of this process grows beyond a given size: a
// write past it is cut short there, as a kill or a full disk would cut it.
// The signal such a write raises is ignored so that the write fails instead.
class CutWritesShort {
 public:
  explicit CutWritesShort(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cut = saved_;
    cut.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &cut);
  }
  ~CutWritesShort() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedSignal_);
  }
  CutWritesShort(const CutWritesShort&) = delete;
  CutWritesShort& operator=(const CutWritesShort&) = delete;

 private:
  rlimit saved_{};
  void (*savedSignal_)(int) = SIG_DFL;
};

// A writer of one kept result: writes variant 0 or 1 of its content and says
// whether it was written.
struct KeptFile {
  const char* what;
  std::function<std::string()> path;
  std::function<bool(int variant)> write;
};

// Variant 1 changes the first values and makes the last one longer: a
// group written key by key would be cut after some keys, not before all.
projection::ProjectorVector Vector(int variant) {
  projection::ProjectorVector v = testing::SyntheticTruth();
  v.X += 0.5 * variant;
  v.kappa += 0.1 * variant;
  v.fz -= 1000 * variant;
  v.id = "SITE";
  return v;
}

TargetSet Targets(int variant) {
  TargetSet set;
  set.count = 2;
  for (int i = 0; i < 2; ++i) {
    TargetRecord& t = set.targets[static_cast<size_t>(i)];
    t.name = "T" + std::to_string(i);
    t.x = 10.0 * i + variant, t.y = 2, t.z = 3;
    t.valid = 1;
  }
  return set;
}

const KeptFile kKeptFiles[] = {
    {"Pjvect.dat", [] { return paths::GetFilePath(paths::kPjvect); },
     [](int variant) { return WriteProjectorVectorFile(Vector(variant)); }},
    {"Coormatrix.dat", [] { return paths::GetFilePath(paths::kCoormatrix); },
     [](int variant) { return projection::WriteCoordinateMatrix(projection::CandidateRotation(variant)) == 0; }},
    {"targets-cal.dat", [] { return paths::GetFilePath(paths::kBaseDir) + "DATA/targets-cal.dat"; },
     [](int variant) { return WriteCalibrationTargetFile(Targets(variant), kFullCalibrationRun); }},
    {"Projector.ini", [] { return paths::GetFilePath(paths::kProjectorIni); },
     [](int variant) {
       return config::WriteSettingsGroup(config::SettingsGroup::kFinalAlignment,
                                         paths::GetFilePath(paths::kProjectorIni),
                                         SectionFromVector(Vector(variant)), config::Settings{}) == config::kSettingsOk;
     }},
};

class SiteResultsTest : public testsupport::TempRoot {};

TEST_F(SiteResultsTest, AWriteCutShortLeavesTheOldFileWhole) {
  platform::CreateDirectories(paths::GetFilePath(paths::kBaseDir) + "DATA");
  for (const KeptFile& f : kKeptFiles) {
    SCOPED_TRACE(f.what);
    const std::string path = platform::NativePath(f.path());
    ASSERT_TRUE(f.write(1));
    const std::string next = ReadFile(path);
    ASSERT_TRUE(f.write(0));
    const std::string old = ReadFile(path);
    ASSERT_NE(next, old);
    bool written = true;
    {
      // One byte short of the new file: only a write that ends early fits.
      CutWritesShort cut(next.size() - 1);
      written = f.write(1);
    }
    EXPECT_FALSE(written) << "a write cut short is reported";
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_TRUE(f.write(1)) << "and the next one goes through";
    // Pjvect.dat's first line is the time of writing, always as long.
    EXPECT_EQ(ReadFile(path).size(), next.size());
  }
}

}  // namespace
}  // namespace kpx::alignment
