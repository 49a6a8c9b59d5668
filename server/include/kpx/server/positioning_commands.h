// The positioning module: tool points turned into beam positions for the
// operator's day-to-day work, over the target module's set and the
// alignment module's vectors.
//
//   ALIGN_CALC_TGT_POS           the beam pointed at target n where the initial
//                                alignment predicts it, the scan box centred there
//   TARGET_SCAN_MAN_AUTO         target n scanned where the beam stands
//   TARGET_SCAN_MAN_COMBO        both, for target n
//   CHECK_SECONDARY_TARGET_LIST  targets scanned where the current alignment
//                                predicts them: how far from it each was found
//   TRIANGULATE_SET_AND_CALC     the tool point two aligned heads see at once
//
// FEATURE_SCAN_MAN_COMBO begins with the same positioning (PositionOnTarget).
// Bad input is refused before the beam moves: result -1, "False" and the
// reason, which is logged; the triangulation answers its point (0, 0, 0) with
// flag 0 instead, the answer its clients read.
#pragma once

#include "kpx/alignment/alignment_state.h"
#include "kpx/alignment/targets.h"
#include "kpx/server/module.h"
#include "kpx/server/projection_service.h"
#include "kpx/server/server_state.h"
#include "kpx/server/target_commands.h"
#include "kpx/solver/lesqso.h"

namespace kpx::server {

// The refusals of a target number that names no loaded target.
inline constexpr const char* kNoTargetsLoadedFormat = "Target number %ld: no targets are loaded\n";
inline constexpr const char* kTargetNotLoadedFormat = "Target number %ld is outside 0 ... %d\n";

// The work of ALIGN_CALC_TGT_POS for target n (a loaded target): current
// target n; the galvos moved to where the initial alignment aims at it, the
// scan box centred there and the laser enabled. The display is not stopped.
void PositionOnTarget(ServerState& state, ProjectionService& projection, const alignment::AlignmentState& alignment,
                      alignment::TargetSet& targets, int n);

class PositioningModule : public ServerModule {
 public:
  PositioningModule(ServerState& state, ProjectionService& projection, TargetModule& targets,
                    const alignment::AlignmentState& alignment)
      : state_(state), projection_(projection), targets_(targets), alignment_(alignment) {}

  CommandTable Commands() override;

 private:
  void CalcTargetPosition(CommandRecord& command, CommandRecord& response);
  void ScanAtBeam(CommandRecord& command, CommandRecord& response);
  void PositionAndScan(CommandRecord& command, CommandRecord& response);
  void CheckSecondaryTargets(CommandRecord& command, CommandRecord& response);
  void Triangulate(CommandRecord& command, CommandRecord& response);
  // The target number of line 1, or -1 after refusing it.
  long TargetNumber(CommandRecord& command, CommandRecord& response);

  ServerState& state_;
  ProjectionService& projection_;
  TargetModule& targets_;
  const alignment::AlignmentState& alignment_;
  solver::LeastSquaresSolver solver_{4, 3};
};

}  // namespace kpx::server
