// PROJECTION_APPEND and the steps the layer, file and marker commands share.
#include <string>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/chain.h"
#include "kpx/projection/chain_model_active.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/projection/layers.h"
#include "kpx/server/command_table.h"
#include "layer_support.h"
#include "text_format.h"

namespace kpx::server {

inline constexpr const char* kSelectedListFormat = ": %s";

projection::CreationEnv CreationSnapshot(const ServerState& state,
                                         const ProjectionState& projection) {
  projection::CreationEnv env;
  env.settings = state.settings;
  env.linearity = state.linearity;
  env.alignment = projection.alignment;
  projection::ReadCoordinateMatrix(env.turn);
  env.hostName = state.hostName;
  return env;
}

void BuildPointList(ServerState& state, ProjectionState& projection, bool doubleMarkers) {
  const projection::ModelSettings modelSettings{state.settings.systemType, state.settings.uom};
  projection::ActiveChainModel model(projection.alignment, modelSettings);
  projection::ChainEnv env{state.settings, state.linearity, model};
  projection::ChainRun run(env, projection.chain);
  projection::CoordinateMatrix t;
  projection::ReadCoordinateMatrix(t);
  projection::BuildFromPointList(doubleMarkers, t, run);
}

void LoadToController(ServerState& state) {
  const projection::DisplayHeaderState header{state.settings.job.zoomRatio, state.zoomOn,
                                              state.textOn};
  projection::LoadDisplayList(projection::DirectDisplayListPaths(), header,
                              [&state](std::span<const uint16_t> words) {
                                return SendDisplayList(state.controller(), words);
                              });
}

void ReadGalvoTimingSettings(ServerState& state) {
  config::ReadSettingsGroup(kGalvoTimingGroup, paths::GetFilePath(paths::kKpxSysIni),
                            state.settings);
}

namespace {

std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

void SelectLayers(ServerState& state, LayerServices& layers, CommandRecord& command) {
  std::string first, list;
  command.NextArgumentLine(first);  // read, not used
  layers.creation.StartCreation(
      [&state, &layers] { return CreationSnapshot(state, *layers.projection); });
  command.NextArgumentLine(list);
  const projection::LayerSelection s = projection::SelectLayers(list, state.hostName);
  if (!s.indexOpened) return;
  layers.clipParameter = s.clipParameter;
  if (log::Settings().outputDetail > 2)
    log::Log(2, false, "%s ",
             FormatText(kSelectedListFormat, WithoutLineEnd(list).c_str()).c_str());
  layers.creation.SetCurrentLayer(s.lastLayer);
}

}  // namespace kpx::server
