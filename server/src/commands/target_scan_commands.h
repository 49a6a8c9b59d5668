// The target-scan commands of the target module (target_commands.h).
#pragma once

#include "kpx/alignment/alignment_state.h"
#include "kpx/alignment/targets.h"
#include "kpx/projection/projector_model.h"
#include "kpx/server/protocol.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

// What every scan begins with: the display stopped (the controller would move
// the galvos under the scan) and the laser on (the detector sees nothing
// without the beam).
void ReadyForScan(ServerState& state);
void TargetScanTeach(ServerState& state, CommandRecord& command, CommandRecord& response);
void TargetScanAuto(ServerState& state, alignment::TargetSet& targets, int& pictureCounter,
                    CommandRecord& command, CommandRecord& response);
void TargetScanManual(ServerState& state, alignment::TargetSet& targets, alignment::AlignmentSession* session,
                      CommandRecord& command, CommandRecord& response);
// Target n (a loaded target) scanned where the beam stands, the display
// stopped and the laser on already: the scan answer, the target's measured
// position and valid flag, Targetpic.dat (the picture, or "False").
void TargetScanAtBeam(ServerState& state, alignment::TargetSet& targets, int n, CommandRecord& response);
void TargetScanDrift(ServerState& state, const projection::ActiveAlignment& alignment, CommandRecord& command,
                     CommandRecord& response);

}  // namespace kpx::server
