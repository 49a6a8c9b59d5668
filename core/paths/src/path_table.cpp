/*
 * Builds the numbered path table once and hands out copies of its entries. The first access
 * through TheTable creates the table from SystemRoot and fixed base names; later reads and
 * replacements go through the same object under one mutex. ResetPathTable builds new contents and
 * moves them into that object. ArchiveName takes its stems from the table and adds a time stamp.
 */
#include "kpx/paths/path_table.h"

#include <array>
#include <cstdio>
#include <mutex>

#include "kpx/platform/fs.h"
#include "kpx/platform/system.h"

namespace kpx::paths {
namespace {

constexpr const char* kBase = "c:/DEZOD/";

// Names of the Debug directory files, entries 18-43.
constexpr std::array<const char*, 26> kDebugNames = {
    "AC.dat",          "Adapt.dat",         "AdapDelayVals.dat", "Align6x6Ext.dat",
    "AngErr.dat",      "B4FinalAlign.dat",  "Calign.dat",        "ClipData_Debug.dat",
    "CPD.dat",         "Debug.dat",         "Log.dat",           "Log.dat",
    "Fillpts.dat",     "NCDebug.dat",       "PerfMon.dat",       "Proj.dat",
    "RawAccuracy.dat", "Test6x6.dat",       "Test_calib.dat",    "Test_normal_clip.dat",
    "Tpirv.dat",       "Transformpts.dat",  "TriDbg.dat",        "TryCalib.dat",
    "FinalAlign.dat",  "X_Calib.dat"};

// Names of the Data directory files, entries 44-78 (58 is empty).
constexpr std::array<const char*, 35> kDataNames = {
    "Accuracy.dat",         "CadGalvos.dat",          "ClipData.dat",
    "ClippingPoints.dat",   "Coormatrix.dat",         "DigitizerPoints.dat",
    "DisplayList.dat",      "FactoryCalibration.dat", "Fexitparam.dat",
    "Fexitresult.dat",      "Filenameparams.dat",     "Lasernames.dat",
    "Galvoxteach.dat",      "Galvoyteach.dat",        nullptr,
    "KPX_Log.dat",          "KPX_Log-bak.dat",        "Motorcurrlocal.dat",
    "NormalLimits.dat",     "Pjvect.dat",             "Projectiondata.dat",
    "Projectiondata-bak.dat", "Projector.ini",        "Projectiondata.txt",
    "Projectiondata-bak.txt", "LumenarPoints.dat",    "LumenarPointsIndex.dat",
    "Readmotorresult.dat",  "Resultdrift.dat",        "Rotationmatrix.dat",
    "Targets.dat",          "Targetsorig.dat",        "Testtargets.dat",
    "Targetpic.dat",        "Feature_scan_results.txt"};

using Table = std::array<std::string, kPathCount>;

Table BuildTable() {
  const std::string root = platform::SystemRoot();
  const std::string base = kBase;
  Table t;
  t[0] = base;
  t[1] = base;
  t[2] = base + "Data/";
  t[3] = base + "Debug/";
  t[4] = base + "Diag/";
  t[5] = base + "ProjectionData/";
  t[6] = base + "SysData/";
  t[7] = base + "Diag/TargetData/";
  t[8] = "c:/KPX_error.dat";
  t[9] = "c:/KPXDebug.dat";
  t[10] = "c:/Program Files/KPX/Lumenar Laser/Restarter.exe";
  t[11] = "c:/Program Files/KPX/Lumenar Laser/PowerOff.exe";
  t[12] = "c:/Program Files/KPX/Lumenar Laser/LMN_Spawn.exe";
  // The system root comes without a trailing separator, so one is added: "C:\WINDOWS" gives
  // "C:\WINDOWS\KpxSys.ini".
  t[13] = root + "\\KpxSys.ini";
  t[14] = "d:/BACKUPS/FactoryCalibration.dat";
  t[15] = "c:/Galvodrivers/galvox.dat";
  t[16] = "c:/Galvodrivers/galvoy.dat";
  t[17] = root + "\\FactoryCalibration.dat";
  // Uses t[3], so the directories must be filled in first. Position 0 becomes entry 18, position
  // 25 entry 43.
  for (size_t i = 0; i < kDebugNames.size(); ++i) t[18 + i] = t[3] + kDebugNames[i];
  // Positions 0 to 34 become entries 44 to 78. The null at position 14 leaves entry 58 empty;
  // appending a null pointer to a string would be undefined.
  for (size_t i = 0; i < kDataNames.size(); ++i)
    if (kDataNames[i] != nullptr) t[44 + i] = t[2] + kDataNames[i];
  t[79] = base + "PROJECTIONDATA/DisplayList.dat";
  t[80] = base + "PROJECTIONDATA/Proj";
  // 81 and 82 stay empty until projection creation names the current files.
  t[83] = base + "PROJECTIONDATA/ClippingPoints.dat";
  t[84] = base + "SysData/Calib";
  t[85] = base + "SysData/NearLin";
  t[86] = base + "SysData/NearLin";
  return t;
}

// A function-local static is built on the first call, so the lock also works when paths are asked
// for during static initialisation.
std::mutex& TableMutex() {
  static std::mutex m;
  return m;
}

// Returns a reference to the pointer so that TheTable can set it; the caller must hold TableMutex.
Table*& TablePtr() {
  static Table* table = nullptr;
  return table;
}

Table& TheTable() {
  std::lock_guard lock(TableMutex());
  Table*& t = TablePtr();
  if (t == nullptr) t = new Table(BuildTable());  // lives until exit, by design
  return *t;
}

}  // namespace

std::string GetFilePath(uint16_t index) {
  if (index >= kPathCount) return {};
  // TheTable takes and releases the mutex itself. It has to return before the lock below, because
  // std::mutex is not recursive and a nested lock would deadlock.
  Table& t = TheTable();
  std::lock_guard lock(TableMutex());
  return t[index];
}

void SetFilePath(uint16_t index, std::string path) {
  if (index >= kPathCount) return;
  Table& t = TheTable();
  std::lock_guard lock(TableMutex());
  t[index] = std::move(path);
}

void ResetPathTable() {
  Table fresh = BuildTable();
  // The new contents are moved into the existing object, so references from TheTable stay valid.
  // Entries 81 and 82 become empty again.
  Table& t = TheTable();
  std::lock_guard lock(TableMutex());
  t = std::move(fresh);
}

bool FileExists(std::string_view path) {
  std::FILE* f = platform::OpenFile(path, "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

std::string ArchiveName(int kind, const platform::LocalTime& time) {
  std::string stem;
  // Both NearLin entries hold the same text, so kinds 3 and 4 give equal names for equal times.
  switch (kind) {
    case 3: stem = GetFilePath(kNearLinStem2); break;
    case 4: stem = GetFilePath(kNearLinStem); break;
    case 5: stem = GetFilePath(kCalibStem); break;
    default: stem = "pPathBase"; break;
  }
  char stamp[64];
  // Kind 5 at 11:02:45 on 18 February 2009 ends in "Calib-20090218-110245". The resolution is one
  // second, so two calls of one kind within a second return the same name.
  std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d", time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return stem + stamp;
}

}  // namespace kpx::paths
