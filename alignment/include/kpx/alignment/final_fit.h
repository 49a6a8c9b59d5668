// The final fit: position, orientation and one or both mirror-axis tilts
// from all valid targets, judged by the acceptance test and by the target
// set's tolerances. Which tilts are fitted depends on how far the targets
// spread over the galvo field: a wide spread shows both, a compact group
// only the one its offset from the field centre makes visible.
#pragma once

#include <span>

#include "kpx/alignment/alignment_context.h"

namespace kpx::alignment {

// Result codes of a final alignment.
inline constexpr int kFinalAccepted = 0;
inline constexpr int kFinalNotAccepted = 1;  // failed the acceptance test
inline constexpr int kFinalRmsTooLarge = 2;  // RMS above RmsErrMax
inline constexpr int kFinalIndTooLarge = 3;  // one target beyond IndErrMax

// A spread of at least this fraction of the field in X or Y fits both tilts.
inline constexpr double kWideSpread = 0.25;

enum class FinalModel {
  kEight,       // "8": alpha and beta fitted
  kSevenAlpha,  // "7a": alpha fitted, beta the factory value
  kSevenBeta,   // "7b": beta fitted, alpha the factory value
};
const char* ModelName(FinalModel m);

// The model for the spread of the targets' steps gx, gy.
FinalModel ChooseModel(std::span<const WorkingTarget> working);

// 0, or 2 when rms exceeds rmsMax, else 3 when ind exceeds indMax.
int ToleranceResult(double rms, double ind, double rmsMax, double indMax);

// Fits the working list (turned coordinates, mirror angles in mx, my, steps
// in gx, gy; the same targets as Targets.dat, in order). Starts from the
// initial vector when its flag is set (and clears the flag), else from the
// fixed start. The record's result is 0 to 3; the discrepancy report and
// Tpirv.dat are written.
projection::ProjectorVector FinalFit(AlignmentContext& c, std::span<const WorkingTarget> working);

}  // namespace kpx::alignment
