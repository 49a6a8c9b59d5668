// Steps the layer, file and marker commands share: building the point list
// by the direct chain, sending the pair, and the creation lock held for a
// scope.
#pragma once

#include "kpx/server/layer_commands.h"

namespace kpx::server {

inline constexpr int kGalvoTimingGroup = 5;

class CreationLocked {
 public:
  explicit CreationLocked(projection::Creation& c) : c_(c) { c_.LockCreation(); }
  ~CreationLocked() { c_.UnlockCreation(); }
  CreationLocked(const CreationLocked&) = delete;
  CreationLocked& operator=(const CreationLocked&) = delete;

 private:
  projection::Creation& c_;
};

// What a creation run builds with: copies of the settings, the linearity
// tables, the alignment and the coordinate matrix.
projection::CreationEnv CreationSnapshot(const ServerState& state,
                                         const ProjectionState& projection);

// DisplayList.dat through the direct chain into the display-list pair.
void BuildPointList(ServerState& state, ProjectionState& projection, bool doubleMarkers);

// The pair to the controller, which starts drawing it.
void LoadToController(ServerState& state);

// Re-reads the galvo timing group of KpxSys.ini.
void ReadGalvoTimingSettings(ServerState& state);

}  // namespace kpx::server

namespace kpx::server {

// The handlers, one per command.
void ProjectMarker(ServerState& state, LayerServices& layers, CommandRecord& command,
                   CommandRecord& response);
void DisplayTargets(ServerState& state, LayerServices& layers, CommandRecord& command,
                    CommandRecord& response);
void DisplayTargetsOff(ServerState& state, LayerServices& layers, CommandRecord& response);
void ProjectDiscretePoints(ServerState& state, ProjectionState& projection,
                           CommandRecord& command, CommandRecord& response);
void ProjectionFromFile(ServerState& state, ProjectionState& projection, LayerServices& layers,
                        CommandRecord& command, CommandRecord& response);
void ProjectionGenCadGalvos(ServerState& state, ProjectionState& projection,
                            LayerServices& layers, CommandRecord& response);
void RecordImageModeOn(ServerState& state, ProjectionState& projection, LayerServices& layers,
                       CommandRecord& response);
void RecordImageModeOff(ServerState& state, ProjectionState& projection, CommandRecord& response);
void GetFrameRate(ServerState& state, CommandRecord& response);
void GetRecordImageExposure(ServerState& state, ProjectionState& projection,
                            CommandRecord& response);
void ClearProjectionList(CommandRecord& response);
void RunCagdp(ServerState& state, ProjectionState& projection, LayerServices& layers,
              CommandRecord& command, CommandRecord& response, bool project);

}  // namespace kpx::server
