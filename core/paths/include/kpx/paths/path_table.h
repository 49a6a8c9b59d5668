// The path table: every file and directory the suite touches, by number.
//
// Code never spells a data-file path itself; it asks for entry n. Entries keep
// the projector PC's spelling ("c:/DEZOD/Data/KPX_Log.dat"); the platform
// layer maps them onto the Linux file system when a file is opened.
// Directory entries end with '/'. The table is built on first use from the
// SystemRoot of that moment and lives until the process ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kpx/platform/clock.h"

namespace kpx::paths {

inline constexpr int kPathCount = 87;

// Entry numbers, named for what they hold.
enum PathId : uint16_t {
  kBaseDirEntry = 0,
  kBaseDir = 1,  // the copy used as a prefix and created at start-up
  kDataDir = 2,  // command directory and main data directory
  kDebugDir = 3,
  kDiagDir = 4,
  kProjectionDataDir = 5,
  kSysDataDir = 6,
  kTargetDataDir = 7,
  kErrorLog = 8,
  kDebugFile = 9,
  kRestarterExe = 10,
  kPowerOffExe = 11,
  kSpawnExe = 12,
  kKpxSysIni = 13,
  kFactoryCalibrationBackup = 14,
  kGalvoXTable = 15,
  kGalvoYTable = 16,
  kFactoryCalibrationBackup2 = 17,
  kDebugAC = 18,
  kDebugAdapt = 19,
  kDebugAdapDelayVals = 20,
  kDebugAlign6x6Ext = 21,
  kDebugAngErr = 22,
  kDebugB4FinalAlign = 23,
  kDebugCalign = 24,
  kDebugClipData = 25,
  kDebugCPD = 26,
  kDebugDebug = 27,
  kCommandLogFile = 28,
  kCommandLogPipe = 29,
  kDebugFillpts = 30,
  kDebugNCDebug = 31,
  kPerfMon = 32,
  kDebugProj = 33,
  kRawAccuracy = 34,
  kDebugTest6x6 = 35,
  kDebugTestCalib = 36,
  kDebugTestNormalClip = 37,
  kDebugTpirv = 38,
  kDebugTransformpts = 39,
  kDebugTriDbg = 40,
  kDebugTryCalib = 41,
  kDebugFinalAlign = 42,
  kDebugXCalib = 43,
  kAccuracy = 44,
  kCadGalvos = 45,
  kClipData = 46,
  kClippingPoints = 47,
  kCoormatrix = 48,
  kDigitizerPoints = 49,
  kDisplayList = 50,
  kFactoryCalibration = 51,
  kFexitparam = 52,
  kFexitresult = 53,
  kFilenameparams = 54,
  kLasernames = 55,
  kGalvoXTeach = 56,
  kGalvoYTeach = 57,
  kEmptyEntry = 58,
  kMainLog = 59,
  kMainLogBak = 60,
  kMotorcurrlocal = 61,
  kNormalLimits = 62,
  kPjvect = 63,
  kProjectionData = 64,
  kProjectionDataBak = 65,
  kProjectorIni = 66,
  kProjectionText = 67,
  kProjectionTextBak = 68,
  kLumenarPoints = 69,
  kLumenarPointsIndex = 70,
  kReadmotorresult = 71,
  kResultdrift = 72,
  kRotationmatrix = 73,
  kTargets = 74,
  kTargetsOrig = 75,
  kTesttargets = 76,
  kTargetpic = 77,
  kFeatureScanResults = 78,
  kProjDirDisplayList = 79,
  kProjStem = 80,
  kCurrentProjData = 81,
  kCurrentProjText = 82,
  kProjDirClippingPoints = 83,
  kCalibStem = 84,
  kNearLinStem = 85,
  kNearLinStem2 = 86,
};

// A copy of entry index (empty for an empty entry): entries 81 and 82 change
// at run time, so no caller holds on to the table itself.
std::string GetFilePath(uint16_t index);

// Replaces entry index (only 81 and 82 change at run time).
void SetFilePath(uint16_t index, std::string path);

// Rebuilds the table from the current environment (tests that change
// SystemRoot or KPX_ROOT between cases).
void ResetPathTable();

// True when the file can be opened for reading.
bool FileExists(std::string_view path);

// Time-stamped archive name: kinds 3 and 4 use the NearLin stem, kind 5 the
// Calib stem, any other kind the bare stem "pPathBase"; then "-" and
// "%04d%02d%02d-%02d%02d%02d" of the given local time.
std::string ArchiveName(int kind, const platform::LocalTime& time);

}  // namespace kpx::paths
