// What the alignment commands share between runs: the session (setting,
// status, name, mode), the three projector vector records (current, last
// computed, initial with its flag), the four initial targets the last initial
// alignment fitted, and the candidate results of the last search. One object,
// owned by whoever serves the alignment commands; everything that touches it
// runs on the command thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kpx/alignment/candidate_rotations.h"
#include "kpx/alignment/working_list.h"
#include "kpx/config/settings.h"
#include "kpx/projection/projector_vector.h"

namespace kpx::alignment {

// The status a session has when it was started or stopped and nothing has
// run since.
inline constexpr int32_t kSessionIdle = 4;
inline constexpr int32_t kNoSetting = -1;  // after ALIGN_STOP
// The longest alignment name a vector record keeps (ID is a 16-byte text).
inline constexpr size_t kMaxAlignmentName = 15;

struct AlignmentSession {
  int32_t setting = 0;      // 1, 2 final alignment; 3, 4, 5 calibration runs
  int32_t status = 0;       // result of the last run, or kSessionIdle
  std::string name = "NULL";
  int32_t mode = 0;         // argument of the last final alignment or manual scan
};

struct CandidateResults {
  std::array<projection::ProjectorVector, kCandidateCount> records{};
  int lastAligned = -1;  // the last candidate that passed its acceptance test
};

struct AlignmentState {
  AlignmentSession session;

  // Used by every projection (with its own rotation matrix).
  projection::ProjectorVector current;
  // The outcome of the latest final alignment, whatever its result.
  projection::ProjectorVector lastComputed;
  bool lastComputedSet = false;
  // The result of the last initial alignment, consumed by the next final fit.
  projection::ProjectorVector initial;
  bool initialFlag = false;
  projection::RotationMatrix initialRotation;
  // The rotation matrix of whichever of current and last computed was
  // computed last.
  projection::RotationMatrix finalRotation;

  // The four targets of the last initial alignment, coordinates untouched,
  // mirror angles in mx, my; empty until one ran.
  std::vector<WorkingTarget> initialTargets;
  // The same four as scanned: coordinates untouched, steps in mx, my.
  std::vector<WorkingTarget> initialSteps;
  CandidateResults candidates;

  // Start-up: the session and the current vector as the working alignment's
  // section left them (read from Projector.ini, or rebuilt from Pjvect.dat).
  void LoadFromSettings(const config::AlignmentSection& finalAlignment);
};

}  // namespace kpx::alignment
