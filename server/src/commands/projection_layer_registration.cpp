// Registration of the layer, file, marker and ZON commands, and their hooks
// into start-up, the command loop and exit.
#include "kpx/server/command_table.h"
#include "kpx/server/display_ops.h"
#include "layer_support.h"

namespace kpx::server {

// The hooks and handlers stored here hold references and run long after this function has
// returned, so context, state, projection and layers must outlive the handler table and everything
// kept in state.later.
void RegisterLayerCommands(ServerContext& context, ServerState& state,
                           ProjectionState& projection, LayerServices& layers) {
  layers.projection = &projection;
  // The projection state reaches the creation lock only through these two callbacks; a call of the
  // first needs a matching call of the second.
  projection.lockCreation = [&layers] { layers.creation.LockCreation(); };
  projection.unlockCreation = [&layers] { layers.creation.UnlockCreation(); };
  state.later.resetProjectionCreation = [&layers] { layers.creation.ResetCreation(); };
  state.later.endTargetDisplay = [&layers] { layers.targets.Stop(); };
  state.later.layerStep = [&context, &state, &projection, &layers] {
    LayerStep(context, state, projection, layers);
  };
  // Exit: a creation run stops at its next look before the work areas go.
  state.later.freeWorkAreas = [&layers, previous = state.later.freeWorkAreas] {
    layers.creation.TerminateCreation();
    // The capture copied the hook that was installed before this one replaced it, so earlier exit
    // work still runs, after the creation run was told to stop. The test covers the case that no
    // hook was set.
    if (previous) previous();
  };

  // Capturing one of these short names by reference binds the object behind it, not the local
  // name, so the handlers stay valid after the return.
  ServerState& s = state;
  ProjectionState& p = projection;
  LayerServices& l = layers;
  HandlerTable& t = context.handlers;
  // The name is turned into its command code once, here; t is used only while this function runs.
  auto add = [&t](const char* name, CommandHandler h) { t.Register(LookUpCommand(name), std::move(h)); };
  add("PROJECTION_APPEND", [&s, &l](ServerContext&, CommandRecord& c, CommandRecord& r) {
    SelectLayers(s, l, c);
    // SelectLayers returns nothing, so the handler sets the result itself.
    r.resultCode = 0;
  });
  add("PROJECTION_CAGDP", [&s, &p, &l](ServerContext&, CommandRecord& c, CommandRecord& r) {
    RunCagdp(s, p, l, c, r, true);
  });
  add("PROJECTION_CAGDP_OFF", [&s, &p, &l](ServerContext&, CommandRecord& c, CommandRecord& r) {
    // Same routine as PROJECTION_CAGDP; only the last argument tells the two commands apart.
    RunCagdp(s, p, l, c, r, false);
  });
  add("PROJECTION_FROM_FILE", [&s, &p, &l](ServerContext&, CommandRecord& c, CommandRecord& r) {
    ProjectionFromFile(s, p, l, c, r);
  });
  add("PROJECTION_GENCADGALVOS", [&s, &p, &l](ServerContext&, CommandRecord&, CommandRecord& r) {
    ProjectionGenCadGalvos(s, p, l, r);
  });
  add("PROJECTION_CLEAR_PROJ_LIST",
      [](ServerContext&, CommandRecord&, CommandRecord& r) { ClearProjectionList(r); });
  add("PROJECTION_CLEAR_EMB_PROJ_LIST", [&s](ServerContext&, CommandRecord&, CommandRecord& r) {
    ClearEmbeddedProjectionList(s);
    r.resultCode = 0;
  });
  add("PROJECTION_PROJECT_MARKER", [&s, &l](ServerContext&, CommandRecord& c, CommandRecord& r) {
    ProjectMarker(s, l, c, r);
  });
  add("PROJECTION_DISPLAY_TARGETS", [&s, &l](ServerContext&, CommandRecord& c, CommandRecord& r) {
    DisplayTargets(s, l, c, r);
  });
  add("PROJECTION_DISPLAY_TARGETS_OFF", [&s, &l](ServerContext&, CommandRecord&, CommandRecord& r) {
    DisplayTargetsOff(s, l, r);
  });
  add("PROJECTION_RECORD_IMAGE_MODE_ON",
      [&s, &p, &l](ServerContext&, CommandRecord&, CommandRecord& r) { RecordImageModeOn(s, p, l, r); });
  add("PROJECTION_RECORD_IMAGE_MODE_OFF",
      [&s, &p](ServerContext&, CommandRecord&, CommandRecord& r) { RecordImageModeOff(s, p, r); });
  add("PROJECTION_GET_FRAME_RATE",
      [&s](ServerContext&, CommandRecord&, CommandRecord& r) { GetFrameRate(s, r); });
  add("PROJECTION_GET_RECORD_IMAGE_EXPOSURE",
      [&s, &p](ServerContext&, CommandRecord&, CommandRecord& r) { GetRecordImageExposure(s, p, r); });
  add("PROJECT_DISCRETE_PTS", [&s, &p](ServerContext&, CommandRecord& c, CommandRecord& r) {
    ProjectDiscretePoints(s, p, c, r);
  });
}

}  // namespace kpx::server
