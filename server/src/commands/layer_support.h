// The handlers of the layer module, one per command, over the layer
// commands' state and the projection service.
#pragma once

#include "kpx/server/layer_commands.h"

namespace kpx::server {

// Declares the handlers as free functions that receive the shared layer services by reference and
// write their outcome into the response. Those that read arguments also take the command record,
// which they consume line by line, while ClearProjectionList needs no layer services at all.
void ProjectMarker(LayerServices& layers, CommandRecord& command, CommandRecord& response);
void DisplayTargets(LayerServices& layers, CommandRecord& command, CommandRecord& response);
// Has no arguments to read; the target thread is joined before the mirrors are parked.
void DisplayTargetsOff(LayerServices& layers, CommandRecord& response);
void ProjectDiscretePoints(LayerServices& layers, CommandRecord& command, CommandRecord& response);
void ProjectionFromFile(LayerServices& layers, CommandRecord& command, CommandRecord& response);
void ProjectionGenCadGalvos(LayerServices& layers, CommandRecord& response);
void RecordImageModeOn(LayerServices& layers, CommandRecord& response);
void RecordImageModeOff(LayerServices& layers, CommandRecord& response);
void GetFrameRate(LayerServices& layers, CommandRecord& response);
void GetRecordImageExposure(LayerServices& layers, CommandRecord& response);
void ClearProjectionList(CommandRecord& response);
void RunCagdp(LayerServices& layers, CommandRecord& command, CommandRecord& response, bool project);

}  // namespace kpx::server
