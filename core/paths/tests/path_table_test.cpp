/*
 * Pins the path table to its expected numbers and spellings, since callers refer to entries by
 * number. Each test starts from a table rebuilt with a known SystemRoot, because that value is
 * read only when the table is built. Replaced entries are undone by the rebuild after the test.
 */
#include "kpx/paths/path_table.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kpx::paths {
namespace {

class PathTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must precede the reset, which reads the variable while rebuilding.
    setenv("SystemRoot", "C:\\WINDOWS", 1);
    ResetPathTable();
  }
  void TearDown() override {
    unsetenv("SystemRoot");
    ResetPathTable();
  }
};

TEST_F(PathTableTest, EntriesInTheirOrder) {
  // The samples include both ends of the name lists, 18 and 43, 44 and 78, where an added or
  // missing name would show as a shift.
  struct Entry {
    uint16_t index;
    const char* path;
  } entries[] = {
      {0, "c:/DEZOD/"},
      {1, "c:/DEZOD/"},
      {2, "c:/DEZOD/Data/"},
      {3, "c:/DEZOD/Debug/"},
      {7, "c:/DEZOD/Diag/TargetData/"},
      {8, "c:/KPX_error.dat"},
      {12, "c:/Program Files/KPX/Lumenar Laser/LMN_Spawn.exe"},
      {13, "C:\\WINDOWS\\KpxSys.ini"},
      {14, "d:/BACKUPS/FactoryCalibration.dat"},
      {17, "C:\\WINDOWS\\FactoryCalibration.dat"},
      {18, "c:/DEZOD/Debug/AC.dat"},
      {26, "c:/DEZOD/Debug/CPD.dat"},
      {32, "c:/DEZOD/Debug/PerfMon.dat"},
      {43, "c:/DEZOD/Debug/X_Calib.dat"},
      {44, "c:/DEZOD/Data/Accuracy.dat"},
      {57, "c:/DEZOD/Data/Galvoyteach.dat"},
      {59, "c:/DEZOD/Data/KPX_Log.dat"},
      {66, "c:/DEZOD/Data/Projector.ini"},
      {78, "c:/DEZOD/Data/Feature_scan_results.txt"},
      {79, "c:/DEZOD/PROJECTIONDATA/DisplayList.dat"},
      {80, "c:/DEZOD/PROJECTIONDATA/Proj"},
      {83, "c:/DEZOD/PROJECTIONDATA/ClippingPoints.dat"},
      {84, "c:/DEZOD/SysData/Calib"},
      {86, "c:/DEZOD/SysData/NearLin"},
  };
  for (const Entry& e : entries) EXPECT_EQ(GetFilePath(e.index), e.path) << "entry " << e.index;
}

TEST_F(PathTableTest, EmptyAndEqualEntries) {
  EXPECT_EQ(GetFilePath(kEmptyEntry), "");
  EXPECT_EQ(GetFilePath(kCurrentProjData), "");
  EXPECT_EQ(GetFilePath(kCurrentProjText), "");
  // 28 and 29 are separate numbers for one log file, just as 85 and 86 share one stem.
  EXPECT_EQ(GetFilePath(28), GetFilePath(29));
  EXPECT_EQ(GetFilePath(85), GetFilePath(86));
  EXPECT_EQ(GetFilePath(kPathCount), "");  // out of range never crashes
}

TEST_F(PathTableTest, EveryDataAndDebugEntryIsUnderItsDirectory) {
  // rfind with position 0 looks only at the start of the string, so a result of 0 means the path
  // begins with the directory.
  for (uint16_t i = 18; i <= 43; ++i) EXPECT_EQ(GetFilePath(i).rfind(GetFilePath(3), 0), 0u) << i;
  for (uint16_t i = 44; i <= 78; ++i) {
    // The empty entry has no directory prefix and would fail the check.
    if (i == kEmptyEntry) continue;
    EXPECT_EQ(GetFilePath(i).rfind(GetFilePath(2), 0), 0u) << i;
  }
}

TEST_F(PathTableTest, SetFilePathReplacesAnEntry) {
  // Entry 81 starts empty and is meant to change at run time; TearDown's rebuild empties it again
  // for the next test.
  SetFilePath(kCurrentProjData, "c:/DEZOD/PROJECTIONDATA/Proj-2000.dat");
  EXPECT_EQ(GetFilePath(81), "c:/DEZOD/PROJECTIONDATA/Proj-2000.dat");
}

TEST_F(PathTableTest, ArchiveNames) {
  platform::LocalTime t;
  t.year = 2009;
  t.month = 2;
  t.day = 18;
  t.hour = 11;
  t.minute = 2;
  t.second = 45;
  // The single-digit month and minute show the zero padding: 2 becomes 02 in both date and time.
  EXPECT_EQ(ArchiveName(5, t), "c:/DEZOD/SysData/Calib-20090218-110245");
  EXPECT_EQ(ArchiveName(3, t), "c:/DEZOD/SysData/NearLin-20090218-110245");
  EXPECT_EQ(ArchiveName(4, t), "c:/DEZOD/SysData/NearLin-20090218-110245");
  // A kind without its own case gets the bare stem, with no directory in front.
  EXPECT_EQ(ArchiveName(1, t), "pPathBase-20090218-110245");
}

}  // namespace
}  // namespace kpx::paths
