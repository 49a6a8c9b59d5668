// The settings files: KpxSys.ini (Windows directory), Projector.ini (Data
// directory) and FactoryCalibration.dat, read and written in numbered groups.
//
//   group  file                    section                  fills
//   1      any                     INITIAL_ALIGNMENT        AlignmentSection
//   2      Projector.ini           FINAL_ALIGNMENT          AlignmentSection
//   3      FactoryCalibration.dat  KPX_FACTORY_CALIBRATION  AlignmentSection
//   4      Projector.ini           ProjectorSettings        FocusMotorSettings
//   5      KpxSys.ini              KPX_SYS_PARM             GalvoSettings, DelayTable
//   6      KpxSys.ini              KPX_SYS_PARM             InitialOrientation values
//   7      Projector.ini           JobDetails               JobSettings, Uom
//   8      KpxSys.ini              KPX_SYS_PARM             log::Settings(), CommandLogSettings
//   9      KpxSys.ini              KPX_SYS_PARM             ScanSettings
//   10     KpxSys.ini              KPX_SYS_PARM             system type
//   11     KpxSys.ini              KPX_SYS_PARM             emulation flag
//
// Every key is read as text with the default "&" (meaning "missing"); a
// missing or unreadable file reads as a file without keys, so every default
// applies. All records live in one Settings object owned by the program;
// only the log level and detail (group 8) are process-wide, in kpx::log.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "kpx/config/system_type.h"

namespace kpx::config {

// Return values of ReadSettingsGroup / WriteSettingsGroup.
inline constexpr int kSettingsOk = 0;
inline constexpr int kSettingsFailed = -1;
// An alignment section (groups 1-3) was missing or nearly empty.
inline constexpr int kSectionIncomplete = 10;

// One alignment section (groups 1-3). The thirteen values px ... fz are the
// projector vector. A missing key leaves its field as it was, except
// ALIGN_ID, which becomes "NULL".
struct AlignmentSection {
  double px = 0, py = 0, pz = 0;
  double omega = 0, phi = 0, kappa = 0;
  double alpha = 0, beta = 0, epsilon = 0, gamma = 0, rho = 0;
  double fy = 0, fz = 0;
  double rms = 0;
  double ind = 0;
  int result = 0;
  int setting = 0;
  int status = 0;
  std::string alignVars;
  std::string alignId;
  std::string dateTime;
};

// Group 4: the focus motor's last known position and travel.
struct FocusMotorSettings {
  int position = -1;  // FocusMotorPos
  int steps = -1;     // FocusMotorSteps
  bool valid = false; // FocusMotorValid
};

// Group 5: galvo dynamics and layer-sequencing delay. The dynamics come from
// the file only with OverRide set; otherwise the system type's built-in ones.
// Every read starts from the built-in values, so the record holds nothing
// that the file does not configure.
struct GalvoSettings {
  int adap = 0;
  int connectText = 1;
  int overRide = 0;
  int zonDelay = 2000;  // ZON_Delay, milliseconds
  double tauOn = 7.6e-05, tauText = 7.6e-05, tauOff = 7.6e-05;
  double vMaxOn = 65, vMaxOnText = 65, vMaxOff = 65;
  double accMaxOn = 60000, accMaxOnText = 300000, accMaxOff = 60000;
  double vMaxIR = 5.0;
  double vOptIR = 0.5;
  double materialThresholdIR = 150.0;
  int maxProjPts = 20000;
};

// Group 5: the adaptive dwell per corner-angle class, and the dwell of the
// first and last point of a list.
inline constexpr int kDelayCount = 34;
struct DelayEntry {
  int delay = 0;
  double angle = 0;  // degrees
};
struct DelayTable {
  std::array<DelayEntry, kDelayCount> entries{};
  int delayMax = 0;
};

// Group 6: process-wide start values of the alignment.
struct InitialOrientation {
  double omega = 0, phi = 0, kappa = 0;  // radians (the file holds degrees)
  double extTol = 0.25;
  int initialDelay = 5;  // ms before the second driver initialisation
};

// Group 7.
inline constexpr int kZoomAlways = 65535;
struct JobSettings {
  int slowMotionSpeed = 1500;
  int zoomRatio = 50;
  bool zoomAlways = false;  // ZoomRatio is 65535
};

// Group 8: the command and response records' channels, used by the command
// transport. The two file channels share filePath, the two pipe channels
// pipePath.
struct CommandLogSettings {
  int logging = 0;      // Logging
  int logAll = 0;       // LogAll (reported only)
  bool timeStamped = false;  // LoggingTime
  bool fileEnabled = false;
  bool pipeEnabled = false;
  std::string filePath;  // LoggingPathFile or path entry 28
  std::string pipePath;  // LoggingPathPipe or path entry 29
  int logEmpty = 0;      // LogEmpty
};

// Group 9: target and feature scan parameters.
inline constexpr int kDefaultScanResolution = 81;
struct ScanSettings {
  int scanStepSize = 3;
  bool fillInTargets = true;
  bool fixedScanResolution = false;
  int scanResolution = kDefaultScanResolution;  // raster size n
  int searchBox = 1600;
  bool hiResSearch = false;
  int maxTargetSize = 700;
  int minTargetSize = 7;
  int scanReverse = 0;
  int trunc = 1;
  double pmtMinCntlVoltage = 0.22;
  double pmtMaxCntlVoltage = 0.9;
  double pmtHighGain = 100000.0;
  double pmtMedGain = 10000.0;
  double pmtLowGain = 1000.0;
  double pmtKSlack = 0.8;
  double pmtInitialPdScale = 10.0;
  double currentPdScale = 10.0;
  double pmtTargetScale = 25.0;
  int featureScanStep = 0;
  int featureScanSizeX = 495;
  int featureScanSizeY = 495;
  // FastTargetScan: measure a target's centre by edges walked across it
  // instead of rasters (kpx/scan/target_scan.h); 0 keeps the raster scan.
  bool fastTargetScan = false;
};

// Everything the settings files configure, for one program.
struct Settings {
  AlignmentSection initialAlignment;    // group 1
  AlignmentSection finalAlignment;      // group 2, the working alignment
  AlignmentSection factoryCalibration;  // group 3
  FocusMotorSettings focus;             // group 4
  GalvoSettings galvo;                  // group 5
  DelayTable delays;                    // group 5
  InitialOrientation orientation;       // group 6
  JobSettings job;                      // group 7
  int uom = 1;                          // group 7; 0 means millimetres
  bool layerSequencingSwitch = false;   // group 7: ZoomRatio 65535 switches it on
  CommandLogSettings commandLog;        // group 8
  ScanSettings scan;                    // group 9
  SystemType systemType = SystemType::KPX1;  // group 10
  bool emulationMode = false;                // group 11
  std::string currentAlignId = "NULL";  // ALIGN_ID of the last group 1 or 2 read
  bool galvoDynamicsLogged = false;     // the dynamics lines are logged once
};

// The numbered groups of settings, each a section of one file.
enum class SettingsGroup : int {
  kInitialAlignment = 1,    // Projector.ini
  kFinalAlignment = 2,      // Projector.ini: the working alignment
  kFactoryCalibration = 3,  // FactoryCalibration.dat
  kFocus = 4,               // Projector.ini
  kGalvo = 5,               // KpxSys.ini: galvo dynamics, delays, layer delay
  kOrientation = 6,         // KpxSys.ini
  kJob = 7,                 // Projector.ini
  kCommandLog = 8,          // KpxSys.ini
  kScan = 9,                // KpxSys.ini
  kSystemType = 10,         // KpxSys.ini
  kEmulation = 11,          // KpxSys.ini
};

// Reads group 1-11 from iniPath into settings. Returns kSettingsOk, or
// kSectionIncomplete for an alignment section with too little data (its
// values are kept all the same) or with a value that is not a finite number
// (nothing of it is kept: the section is refused whole, and the log names
// the key), or kSettingsFailed for an unknown group. A value that is not a
// finite number in any other group leaves its key's default.
int ReadSettingsGroup(SettingsGroup group, std::string_view iniPath, Settings& settings);

// Reads alignment group 1-3 into a record of the caller's.
int ReadSettingsGroup(SettingsGroup group, std::string_view iniPath, AlignmentSection& record,
                      Settings& settings);

// What keeps alignment group 1-3 of iniPath from being a whole vector: the
// first of PX ... FZ, RMS, IND that is missing ("RHO is missing") or not a
// finite number ("FY is not a finite number", also logged); empty when every
// one is there. A copy that replaces a vector (SYSTEM_RESET_FACT_CALIB)
// takes only a whole one.
std::string VectorSectionProblem(SettingsGroup group, std::string_view iniPath);

// Writes group 1, 2, 3, 4 or 7 from settings: kSettingsOk, or
// kSettingsFailed when too many key writes failed or the group is not
// written.
int WriteSettingsGroup(SettingsGroup group, std::string_view iniPath, const Settings& settings);

// Writes alignment group 1-3 from a record of the caller's.
int WriteSettingsGroup(SettingsGroup group, std::string_view iniPath, const AlignmentSection& record,
                       const Settings& settings);

// Writes ScanStepSize into KPX_SYS_PARM of KpxSys.ini.
int WriteScanStepSize(const Settings& settings);

// The built-in delay set for Adap and the system type.
DelayTable DefaultDelayTable(int adap, SystemType type);

// What the start-up load needs from modules built on top of this one.
struct StartupHooks {
  // Reads Pjvect.dat into the record; 0 on success, -1 when it cannot.
  // Empty: no projector vector file reader, so the fallback is skipped.
  std::function<int(AlignmentSection&)> readProjectorVectorFile;
};

// The start-up load: groups 11 and 8 of KpxSys.ini, group 3 of
// FactoryCalibration.dat, groups 10, 5, 9 and 6 of KpxSys.ini, group 2 of
// Projector.ini (rebuilt from Pjvect.dat when incomplete), group 7 of
// Projector.ini. Returns the status of the group-2 read.
int LoadStartupSettings(Settings& settings, const StartupHooks& hooks = {});

}  // namespace kpx::config
