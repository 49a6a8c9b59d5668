// The target module: the server's one target set and the commands that load
// and edit it.
//
//   PARM_SET_TOOL            the controller's projection list emptied (as the
//                            operator exit empties it), then the tool definition
//                            loaded; with OutputDetail above 2 the tolerances
//                            logged and Targetsorig.dat.tgt written
//   TARGET_SCAN_INVALIDATE   one target's valid flag cleared
//   TARGET_SCAN_TEACH        a scan where the beam stands, with a step scale
//   TARGET_SCAN_AUTO         target n scanned near a given position: its
//                            measured pair and valid flag, Targetpic.dat and
//                            the numbered tpic%d.dat pictures
//   TARGET_SCAN_MANUAL       target n scanned where the beam stands
//   TARGET_SCAN_DRIFT        known targets checked for drift
//
// The alignment commands read the set through Targets().
#pragma once

#include "kpx/alignment/alignment_state.h"
#include "kpx/alignment/targets.h"
#include "kpx/server/module.h"
#include "kpx/server/projection_service.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

// The tolerances line logged after a tool definition (OutputDetail above 2).
inline constexpr const char* kToolLoadedDetailFormat = ": %d %lf %lf %lf";
// Printed on the console for an index that names a record.
inline constexpr const char* kInvalidatingFormat = "Invalidating Target #%d - %s\n";
// The answers (after "False") for a number that names no record.
inline constexpr const char* kTargetOutsideFormat = "Target number %lld is outside 0 ... %d\n";
inline constexpr const char* kBadTargetNumberFormat =
    "Target number line \"%.60s\" does not give a number\n";

class TargetModule : public ServerModule {
 public:
  TargetModule(ServerState& state, ProjectionService& projection) : state_(state), projection_(projection) {}

  // The target set; everything that touches it runs on the command thread.
  alignment::TargetSet& Targets() { return targets_; }
  // The alignment session a manual scan stores its mode in (the alignment
  // module's); without one the mode is read and dropped.
  void AttachAlignmentSession(alignment::AlignmentSession* session) { session_ = session; }

  CommandTable Commands() override;
  // Start-up: no targets, none addressed.
  bool Start(StartupStep step) override;

 private:
  ServerState& state_;
  ProjectionService& projection_;  // the working alignment, for the drift check
  alignment::TargetSet targets_;
  int pictureCounter_ = 0;  // the number of the last tpic%d.dat
  alignment::AlignmentSession* session_ = nullptr;
};

}  // namespace kpx::server
