/*
 * Builds point lists, sends the display list to the head and gathers the state that projection
 * code works from. A build collects settings, linearity and the working alignment in a ChainSetup,
 * which hands out a run with the clip hook attached. LoadToController is a separate step that
 * sends the words of the display list on. The coordinate matrix is read again at each use and not
 * kept as a member.
 */
#include "kpx/server/projection_service.h"

#include "kpx/alignment/projector_vector_file.h"
#include "kpx/hw/display_ops.h"
#include "kpx/paths/path_table.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/projection/display_list.h"

namespace kpx::server {

void ProjectionService::InstallWorkingAlignment() {
  alignment_.Install(alignment::VectorFromSection(state_.settings.finalAlignment));
}

// The members depend on one another: model_ is made from modelSettings_, and env_ from model_. C++
// initialises them in the order of their declaration in the class, so that order must stay
// settings, model, environment.
ProjectionService::ChainSetup::ChainSetup(ProjectionService& service)
    : service_(service),
      modelSettings_{service.state_.settings.systemType, service.state_.settings.uom},
      model_(service.alignment_, modelSettings_),
      env_{service.state_.settings, service.state_.linearity, model_},
      chain_(service.chain_) {}

projection::ChainRun ProjectionService::ChainSetup::Run() {
  projection::ChainRun run(env_, chain_);
  run.clip = service_.ClipHook();
  return run;
}

projection::ClipPointsFn ProjectionService::ClipHook() {
  projection::ClipContext context;
  context.model = {state_.settings.systemType, state_.settings.uom};
  projection::ReadCoordinateMatrix(context.turn);
  context.clipParameter = clipParameter_;
  return projection::MakeClipPointsFn(context, clip_);
}

void ProjectionService::BuildPointList(bool doubleMarkers) {
  ChainSetup setup(*this);
  projection::ChainRun run = setup.Run();
  projection::CoordinateMatrix t;
  projection::ReadCoordinateMatrix(t);
  projection::BuildFromPointList(doubleMarkers, t, run);
}

void ProjectionService::LoadToController() {
  // The zoom ratio comes from the job settings, but the zoom and text flags are the live ones in
  // the state. The sender dereferences state_.head, so the head must exist before this is called.
  const projection::DisplayHeaderState header{state_.settings.job.zoomRatio, state_.zoomFlag,
                                              state_.textFlag};
  projection::LoadDisplayList(projection::DirectDisplayListPaths(), header,
                              [this](std::span<const uint16_t> words) {
                                return hw::SendDisplayList(*state_.head, words);
                              });
}

projection::PointListSource ProjectionService::PointListSource() {
  projection::PointListSource source;
  projection::ReadCoordinateMatrix(source.coordinateMatrix);
  source.textDisplayOn = state_.textFlag;
  source.clip = ClipHook();
  return source;
}

projection::CreationEnv ProjectionService::CreationSnapshot() const {
  projection::CreationEnv env;
  env.settings = state_.settings;
  env.linearity = state_.linearity;
  env.alignment = alignment_;
  projection::ReadCoordinateMatrix(env.turn);
  env.hostName = state_.hostName;
  // The clip parameter is read from its file here, whereas ClipHook takes the clipParameter_
  // member.
  env.clipParameter = projection::ReadClipParameter(paths::GetFilePath(paths::kLumenarPoints));
  return env;
}

void ProjectionService::ReadGalvoSettings() {
  config::ReadSettingsGroup(config::SettingsGroup::kGalvo, paths::GetFilePath(paths::kKpxSysIni),
                            state_.settings);
}

}  // namespace kpx::server
