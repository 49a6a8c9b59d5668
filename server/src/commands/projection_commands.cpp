/*
 * Builds a projection from the point list and, as a separate command, loads the display lists to
 * the controller. PROJECTION_CREATE does its work under the creation lock and sends nothing to the
 * controller itself; PROJECTION_ON only loads and builds nothing, so it shows what the display
 * list files hold at that moment. Both work on the server state passed in at registration.
 */
#include "kpx/server/projection_commands.h"

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/chain.h"
#include "kpx/projection/chain_model_active.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/server/command_table.h"
#include "kpx/server/display_state.h"
#include "kpx/server/server_context.h"

namespace kpx::server {
namespace {

constexpr int kGalvoSettingsGroup = 5;

// Holds the creation lock for a scope, so it is released on every way out, an exception included.
// Either hook may be unset and is then skipped. Copying is deleted because a copy would unlock a
// second time.
class CreationLock {
 public:
  explicit CreationLock(ProjectionState& p) : p_(p) {
    if (p_.lockCreation) p_.lockCreation();
  }
  ~CreationLock() {
    if (p_.unlockCreation) p_.unlockCreation();
  }
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;

 private:
  ProjectionState& p_;
};

void ProjectionCreate(ServerState& s, ProjectionState& p, CommandRecord& response) {
  CreationLock lock(p);
  platform::RemoveFile(paths::GetFilePath(paths::kDebugAdapt));
  // The galvo settings are read again for each build, and before the model and the chain
  // environment are set up from them.
  config::ReadSettingsGroup(kGalvoSettingsGroup, paths::GetFilePath(paths::kKpxSysIni),
                            s.settings);
  const projection::ModelSettings modelSettings{s.settings.systemType, s.settings.uom};
  projection::ActiveChainModel model(p.alignment, modelSettings);
  projection::ChainEnv env{s.settings, s.linearity, model};
  projection::ChainRun run(env, p.chain);
  projection::CoordinateMatrix t;
  projection::ReadCoordinateMatrix(t);
  projection::BuildFromPointList(false, t, run);
  response.resultCode = 0;
}

void ProjectionOn(ServerState& s, CommandRecord& response) {
  s.ports().ClearPosition();
  const projection::DisplayHeaderState header{s.settings.job.zoomRatio, s.zoomOn, s.textOn};
  projection::LoadDisplayList(projection::DirectDisplayListPaths(), header,
                              [&s](std::span<const uint16_t> words) {
                                return SendDisplayList(s.controller(), words);
                              });
  s.display.Set(kDisplayShowing);
  response.resultCode = 0;
}

}  // namespace

// The order matters: the power-up is acknowledged and a zero data word written before the download
// is opened, and the words follow last. The return value is that of the download.
int SendDisplayList(hw::Controller& controller, std::span<const uint16_t> words) {
  controller.AcknowledgeEcPowerUp();
  controller.WriteEcData(0);
  controller.BeginDisplayListDownload();
  return controller.DownloadDisplayList(words);
}

// The handlers capture both states by reference, so these must outlive the table.
void RegisterProjectionCommands(HandlerTable& table, ServerState& state,
                                ProjectionState& projection) {
  table.Register(LookUpCommand("PROJECTION_CREATE"),
                 [&state, &projection](ServerContext&, CommandRecord&, CommandRecord& response) {
                   ProjectionCreate(state, projection, response);
                 });
  table.Register(LookUpCommand("PROJECTION_ON"),
                 [&state](ServerContext&, CommandRecord&, CommandRecord& response) {
                   ProjectionOn(state, response);
                 });
}

}  // namespace kpx::server
