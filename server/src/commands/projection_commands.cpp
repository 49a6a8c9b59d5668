#include "kpx/server/projection_commands.h"

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/chain.h"
#include "kpx/projection/chain_model_active.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/server/command_table.h"
#include "kpx/server/server_context.h"

namespace kpx::server {
namespace {

constexpr int kGalvoSettingsGroup = 5;

class CreationLock {
 public:
  explicit CreationLock(ProjectionServices& s) : s_(s) {
    if (s_.lockCreation) s_.lockCreation();
  }
  ~CreationLock() {
    if (s_.unlockCreation) s_.unlockCreation();
  }
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;

 private:
  ProjectionServices& s_;
};

void ProjectionCreate(ProjectionServices& s, CommandRecord& response) {
  CreationLock lock(s);
  platform::RemoveFile(paths::GetFilePath(paths::kDebugAdapt));
  config::ReadSettingsGroup(kGalvoSettingsGroup, paths::GetFilePath(paths::kKpxSysIni),
                            s.settings);
  projection::ModelSettings modelSettings{s.settings.systemType, s.settings.uom};
  projection::ActiveChainModel model(s.alignment, modelSettings);
  projection::ChainEnv env{s.settings, s.linearity, model};
  projection::ChainRun run(env, s.chain);
  projection::CoordinateMatrix t;
  projection::ReadCoordinateMatrix(t);
  projection::BuildFromPointList(false, t, run);
  response.resultCode = 0;
}

void ProjectionOn(ProjectionServices& s, CommandRecord& response) {
  s.display.positioned = false;
  const projection::DisplayHeaderState header{s.settings.job.zoomRatio, s.display.zoomOn,
                                              s.display.textOn};
  projection::LoadDisplayList(projection::DirectDisplayListPaths(), header,
                              [&](std::span<const uint16_t> words) {
                                return SendDisplayList(s.controller, words);
                              });
  s.display.displayState = kDisplayStateProjecting;
  response.resultCode = 0;
}

}  // namespace

int SendDisplayList(hw::Controller& controller, std::span<const uint16_t> words) {
  controller.AcknowledgeEcPowerUp();
  controller.WriteEcData(0);
  controller.BeginDisplayListDownload();
  return controller.DownloadDisplayList(words);
}

void RegisterProjectionCommands(HandlerTable& table, ProjectionServices& services) {
  table.Register(LookUpCommand("PROJECTION_CREATE"), [&services](ServerContext&, CommandRecord&,
                                                CommandRecord& response) {
    ProjectionCreate(services, response);
  });
  table.Register(LookUpCommand("PROJECTION_ON"), [&services](ServerContext&, CommandRecord&,
                                            CommandRecord& response) {
    ProjectionOn(services, response);
  });
}

}  // namespace kpx::server
