// The projection and layer modules: their command tables and their steps in
// the server's start-up, command loop and exit.
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/server/display_ops.h"
#include "layer_support.h"

namespace kpx::server {
namespace {

// The lock object lives until the function returns, so removing the debug file, reading the galvo
// settings and building the point list form one step towards other holders of the creation lock.
void ProjectionCreate(ProjectionService& p, CommandRecord& response) {
  CreationLocked lock(p.creation());
  platform::RemoveFile(paths::GetFilePath(paths::kDebugAdapt));
  p.ReadGalvoSettings();
  p.BuildPointList(false);
  response.resultCode = 0;
}

// The display state changes to showing only after LoadToController has returned, so nobody reads
// that state while the load is still under way.
void ProjectionOn(ServerState& s, ProjectionService& p, CommandRecord& response) {
  s.ports().ClearPosition();
  p.LoadToController();
  s.display.Set(kDisplayShowing);
  response.resultCode = 0;
}

}  // namespace

CommandTable ProjectionModule::Commands() {
  // The handlers capture these references, which name what the module holds and not locals of this
  // function; the table may outlive the call but not the module.
  ServerState& s = state_;
  ProjectionService& p = service_;
  return {
      {"PROJECTION_CREATE",
       [&p](ServerContext&, CommandRecord&, CommandRecord& r) { ProjectionCreate(p, r); }},
      {"PROJECTION_ON",
       [&s, &p](ServerContext&, CommandRecord&, CommandRecord& r) { ProjectionOn(s, p, r); }},
  };
}

// Acts on two of the start-up steps and answers true to each one, including those it has no work
// for.
bool ProjectionModule::Start(StartupStep step) {
  if (step == StartupStep::kResetState) service_.creation().ResetCreation();
  if (step == StartupStep::kSettingsRead) service_.InstallWorkingAlignment();
  return true;
}

void ProjectionModule::Exit(ExitStep step) {
  // A creation run stops at its next look before the work areas go.
  if (step == ExitStep::kFreeWorkAreas) service_.creation().TerminateCreation();
}

CommandTable LayerModule::Commands() {
  // One reference serves the whole table: the handlers reach the server state and the projection
  // through the layer services, so those must live as long as the table.
  LayerServices& l = layers_;
  return {
      {"PROJECTION_APPEND",
       [&l](ServerContext&, CommandRecord& c, CommandRecord& r) {
         SelectLayers(l, c);
         // Set here because SelectLayers has no result of its own to report.
         r.resultCode = 0;
       }},
      {"PROJECTION_CAGDP",
       [&l](ServerContext&, CommandRecord& c, CommandRecord& r) { RunCagdp(l, c, r, true); }},
      {"PROJECTION_CAGDP_OFF",
       [&l](ServerContext&, CommandRecord& c, CommandRecord& r) { RunCagdp(l, c, r, false); }},
      {"PROJECTION_FROM_FILE",
       [&l](ServerContext&, CommandRecord& c, CommandRecord& r) { ProjectionFromFile(l, c, r); }},
      {"PROJECTION_GENCADGALVOS",
       [&l](ServerContext&, CommandRecord&, CommandRecord& r) { ProjectionGenCadGalvos(l, r); }},
      {"PROJECTION_CLEAR_PROJ_LIST",
       [](ServerContext&, CommandRecord&, CommandRecord& r) { ClearProjectionList(r); }},
      {"PROJECTION_CLEAR_EMB_PROJ_LIST",
       [&l](ServerContext&, CommandRecord&, CommandRecord& r) {
         // Needs the server state alone, so it is handed that part of the layer services and can
         // be shared with commands outside this module.
         ClearEmbeddedProjectionList(l.state);
         r.resultCode = 0;
       }},
      {"PROJECTION_PROJECT_MARKER",
       [&l](ServerContext&, CommandRecord& c, CommandRecord& r) { ProjectMarker(l, c, r); }},
      {"PROJECTION_DISPLAY_TARGETS",
       [&l](ServerContext&, CommandRecord& c, CommandRecord& r) { DisplayTargets(l, c, r); }},
      {"PROJECTION_DISPLAY_TARGETS_OFF",
       [&l](ServerContext&, CommandRecord&, CommandRecord& r) { DisplayTargetsOff(l, r); }},
      {"PROJECTION_RECORD_IMAGE_MODE_ON",
       [&l](ServerContext&, CommandRecord&, CommandRecord& r) { RecordImageModeOn(l, r); }},
      {"PROJECTION_RECORD_IMAGE_MODE_OFF",
       [&l](ServerContext&, CommandRecord&, CommandRecord& r) { RecordImageModeOff(l, r); }},
      {"PROJECTION_GET_FRAME_RATE",
       [&l](ServerContext&, CommandRecord&, CommandRecord& r) { GetFrameRate(l, r); }},
      {"PROJECTION_GET_RECORD_IMAGE_EXPOSURE",
       [&l](ServerContext&, CommandRecord&, CommandRecord& r) { GetRecordImageExposure(l, r); }},
      {"PROJECT_DISCRETE_PTS",
       [&l](ServerContext&, CommandRecord& c, CommandRecord& r) { ProjectDiscretePoints(l, c, r); }},
  };
}

void LayerModule::Exit(ExitStep step) {
  // The target display ends in its own exit step; stopping the creation run is left to
  // ProjectionModule::Exit.
  if (step == ExitStep::kEndDisplays) layers_.targets.Stop();
}

void LayerModule::BetweenCommands(ServerContext& context) {
  // The due test comes first, so a pass of the command loop with no layer work costs only that
  // test.
  if (LayerStepDue(layers_.state)) LayerStep(context, layers_);
}

}  // namespace kpx::server
