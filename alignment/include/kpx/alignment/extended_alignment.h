// ALIGN_CALC_EXTENDED: the initial alignment for awkward mountings, where
// the configured start orientation leads the search over the 24 mountings
// into the wrong minimum. The client sends four alignment targets and a
// fifth check target (tool coordinates and measured steps); the search runs
// from a grid of start orientations, and the first grid point whose winner
// aims the check target within ExtTol of where it was measured is taken.
// The result is installed as the initial vector, as ALIGN_CALC_INITIAL
// installs it.
//
// The grid point tried last stays the configured start orientation in
// memory until settings group 6 is read again.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "kpx/alignment/alignment_context.h"

namespace kpx::alignment {

inline constexpr int kExtendedRefused = 5;
inline constexpr int kExtendedNoDebugFile = 13;
inline constexpr int kExtendedNoCandidate = 1;  // no search of the grid found a mounting
inline constexpr int kExtendedTargetCount = 5;
inline constexpr int kFineGridMode = 6;

// The start angles of each axis, in degrees, in the order they are tried;
// the coarse grid uses the first three.
inline constexpr std::array<int, 7> kGridAngles = {0, 30, -30, 15, 45, -15, -45};
inline constexpr int kCoarseGridAngles = 3;

struct GridPoint {
  int kappaIndex = 0;
  int phiIndex = 0;
  int omegaIndex = 0;
  int omega = 0;  // degrees
  int phi = 0;
  int kappa = 0;
};

// The start orientations in the order they are tried: kappa outermost, omega
// innermost; the fine grid leaves out the coarse grid's phi-omega pairs.
std::vector<GridPoint> StartGrid(bool fine);

// The check target's allowed distance in steps: ExtTol over the length one
// galvo step covers at the projector's distance Z (ExtTol is in inches, so
// metric lengths take it times 25.4). A distance passes only when strictly
// below it.
double AllowedCheckError(double z, double extTol, bool metric);

struct ExtendedOutcome {
  bool refused = false;  // fewer than 26 values: the refused form
  int code = 0;          // the installed record's result, or 1, 5, 13
  int trials = 0;        // grid points tried
  bool accepted = false; // a grid point passed the check
  bool installed = false;
};

// Runs the command for its argument line: the grid mode, then x, y, z, mx,
// my of the five targets.
ExtendedOutcome CalcExtendedAlignment(AlignmentContext& c, std::string_view argumentLine);

}  // namespace kpx::alignment
