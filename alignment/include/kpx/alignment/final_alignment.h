// ALIGN_CALC_FINAL (alignment settings 1 and 2): the final fit over every
// valid target of the target set, with the files a site looks at afterwards
// (Debug/targets.dat with three snapshots, Test6x6.dat for mode 0,
// Targets.dat, B4FinalAlign.dat, Tpirv.dat, Accuracy.dat, RawAccuracy.dat).
// A result 0 becomes the current projector vector and is stored in the
// FINAL_ALIGNMENT group of Projector.ini and in Pjvect.dat; every result is
// kept as the last computed vector.
#pragma once

#include "kpx/alignment/alignment_context.h"

namespace kpx::alignment {

// The alignment modes of the request.
inline constexpr int kModeFreshSearch = 0;  // a candidate search on the first four valid targets first
inline constexpr int kModeAfterInitial = 1;  // the first four were fitted by ALIGN_CALC_INITIAL

// A target count outside 1 ... kMaxWorkingTargets is refused with this code.
inline constexpr int kFinalRefused = 5;
inline constexpr int kMaxWorkingTargets = 599;

struct FinalAlignmentOutcome {
  bool refused = false;  // the target counts were out of range; nothing else happened
  int result = 0;        // 0 ... 3
  double rms = 0.0;
  double ind = 0.0;
  bool installed = false;  // result 0: the vector is the new current vector
  projection::ProjectorVector vector;
};

FinalAlignmentOutcome CalcFinalAlignment(AlignmentContext& c, int mode);

}  // namespace kpx::alignment
