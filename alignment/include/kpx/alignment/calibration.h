// The calibration runs (alignment settings 3, 4 and 5): all thirteen
// parameters of the projector vector fitted together to the targets of a
// calibration board, so that the head's own optical constants are known to
// every later alignment. A run answers like a final alignment, leaves its
// archive in SysData under a time-stamped base name, and, when its fit is
// accepted, becomes the factory calibration (FactoryCalibration.dat and its
// two backups).
#pragma once

#include <span>
#include <string>

#include "kpx/alignment/alignment_context.h"
#include "kpx/alignment/final_alignment.h"
#include "kpx/platform/clock.h"

namespace kpx::alignment {

inline constexpr int kNearFieldRun = 3;
inline constexpr int kFarFieldRun = 4;
inline constexpr int kFullCalibrationRun = 5;

// Thirteen unknowns need fourteen equations: seven targets at least.
inline constexpr int kMinCalibrationTargets = 7;

// Result codes of a calibration (refusal: kFinalRefused).
inline constexpr int kCalibrationAccepted = 0;
inline constexpr int kCalibrationNotConverged = 1;

// "20090218-110245": the archive stamp of t.
std::string ArchiveStamp(const platform::LocalTime& t);

// The archive base name of a run: SysData's Calib (setting 5) or NearLin
// (settings 3 and 4) joined to the stamp; empty for any other setting.
std::string ArchiveBaseName(int setting, const platform::LocalTime& t);

// The thirteen-parameter fit from the fixed start (X = Y = 0 at the start
// height, every other parameter 0) over the working targets (turned
// coordinates, mirror angles in mx, my).
FitOutcome ThirteenParameterFit(AlignmentContext& c, std::span<const WorkingTarget> working);

// The vector as a calibration archive keeps it, to baseName + ".pjv" (or
// spjvect.dat in the Debug directory for an empty name): mode 1 creates the
// file, any other appends after an empty line. False when it cannot be
// written or a value is not a number (nothing is written then).
bool WriteCalibrationVectorFile(const projection::ProjectorVector& v, const std::string& baseName, int mode);

struct CalibrationOutcome {
  bool refused = false;  // working count out of range; nothing but the targets file written
  int result = 0;        // 0 ... 3, or kFinalRefused
  double rms = 0.0;
  double ind = 0.0;
  bool installed = false;  // result 0: the new current vector and factory calibration
  std::string archive;     // the archive base name of the run, empty when none was written
  projection::ProjectorVector vector;
};

// ALIGN_CALC_FINAL / ALIGN_CALC_CALIBRATION under setting 3, 4 or 5.
CalibrationOutcome CalcCalibration(AlignmentContext& c);

}  // namespace kpx::alignment
