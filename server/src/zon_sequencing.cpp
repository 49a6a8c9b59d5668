// ZON layer sequencing: PROJECTION_CAGDP starts it, the head's layer request
// runs LayerStep between commands, the semaphore file tells the client which
// layer is shown.
#include <cstdio>
#include <string>

#include "kpx/log/log.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/layers.h"
#include "kpx/server/display_ops.h"
#include "kpx/server/layer_commands.h"
#include "commands/layer_support.h"
#include "text_format.h"

namespace kpx::server {
namespace {

constexpr uint32_t kHandshakeSettleMs = 25;

// The controller brought back after a layer handshake it did not complete.
void RecoverController(ServerState& state) {
  hw::Controller& c = state.controller();
  StopDisplay(state);
  platform::SleepMs(50);
  c.EndEcSession();
  platform::SleepMs(50);
  c.EndEcSession();
  platform::SleepMs(250);
  c.AcknowledgeEcPowerUp();
  platform::SleepMs(50);
  c.AcknowledgeEcPowerUp();
  platform::SleepMs(50);
  StopDisplay(state);
  platform::SleepMs(100);
}

void ZonOnIfSwitched(ServerState& state) {
  if (!state.settings.zoomOn) return;
  StopDisplay(state);
  ZoomOn(state);
  ResumeDisplay(state);
  log::Log(2, false, "%s ", kZonOnText);
}

// The body of the layer list the step selects: " 0", then b+1 ... n, "EOD".
std::string StepCommandBody(int b, int n) {
  std::string body = " 0\n";
  for (int layer = b + 1; layer <= n; ++layer) {
    if (layer > b + 1) body += ' ';
    body += std::to_string(layer);
  }
  return body + "\n" + std::string(kEndMarkerLine);
}

// A client name is no path: separators and a leading point become '_'.
std::string SafeOwnerName(std::string owner) {
  for (char& c : owner)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  if (!owner.empty() && owner[0] == '.') owner[0] = '_';
  return owner;
}

void SelectBuild(ServerState& state, ProjectionState& projection, LayerServices& layers,
                 CommandRecord& command, bool doubleMarkers) {
  state.ports().ClearPosition();
  platform::RemoveFile(paths::GetFilePath(paths::kDisplayList));
  SelectLayers(state, layers, command);
  BuildPointList(state, projection, doubleMarkers);
}

void RestartCreationIfJobChanged(LayerServices& layers) {
  // A running thread is told to stop rather than having its tables reset
  // under it.
  if (layers.creation.JobFilesChanged()) layers.creation.TerminateCreation();
}

}  // namespace

std::string SemaphorePath(const std::string& owner) {
  return FormatText(kSemaphoreFormat, paths::GetFilePath(paths::kBaseDir).c_str(),
                    SafeOwnerName(owner).c_str());
}

void WriteSemaphoreFile(const std::string& owner, int layer) {
  const std::string temp = FormatText(kSemaphoreTempFormat,
                                      paths::GetFilePath(paths::kBaseDir).c_str(),
                                      SafeOwnerName(owner).c_str());
  std::FILE* f = platform::OpenFile(temp, "w");
  if (f == nullptr) {
    log::Log(2, false, "%s ", FormatText(kSemaphoreFailedFormat, temp.c_str()).c_str());
    return;
  }
  std::fprintf(f, kSemaphoreLineFormat, layer);
  std::fclose(f);
  // An unread semaphore file stays; the value waits in the .tmp file.
  platform::MoveFileNoReplace(temp, SemaphorePath(owner));
}

void RunCagdp(ServerState& state, ProjectionState& projection, LayerServices& layers,
              CommandRecord& command, CommandRecord& response, bool project) {
  std::string line;
  command.NextArgumentLine(line);
  int unused = 0, doubleMarkers = 0;
  std::sscanf(line.c_str(), "%d %d", &unused, &doubleMarkers);
  command.argumentCursor = 0;
  const bool recordImage = projection.chain.recordImage.on;
  ReadGalvoTimingSettings(state);
  projection.chain.recordImage.on = recordImage;
  RestartCreationIfJobChanged(layers);
  {
    CreationLocked lock(layers.creation);
    SelectBuild(state, projection, layers, command, doubleMarkers != 0);
    if (project) {
      LoadToController(state);
      ZonOnIfSwitched(state);
    }
    state.display.Set(kDisplayLayers);
  }
  response.resultCode = 0;
}

void LayerStep(ServerContext& context, ServerState& state, ProjectionState& projection,
               LayerServices& layers) {
  const int r = state.controller().LayerHandshake();
  platform::SleepMs(kHandshakeSettleMs);
  ResumeDisplay(state);
  platform::SleepMs(kHandshakeSettleMs);
  if (r == 1) {
    RecoverController(state);
    return;
  }
  const int b = layers.creation.CurrentLayer();
  // The index is read afresh: the creation thread's table may be mid-load.
  const projection::LayerTable table = projection::LoadLayerIndex(
      paths::GetFilePath(paths::kLumenarPointsIndex), state.hostName);
  const int n = projection::NextLayer(table.layers, b);
  if (n == 0) return;
  CommandRecord step;
  step.AppendBody(StepCommandBody(b, n));
  step.argumentCursor = 0;
  RestartCreationIfJobChanged(layers);
  {
    CreationLocked lock(layers.creation);
    SelectBuild(state, projection, layers, step, false);
    LoadToController(state);
    platform::SleepMs(static_cast<uint32_t>(state.settings.galvo.zonDelay));
    layers.creation.SetCurrentLayer(n);
    ZonOnIfSwitched(state);
    state.display.Set(kDisplayLayers);
  }
  log::Log(2, true, "%s ", FormatText(kZonStepFormat, b, n).c_str());
  WriteSemaphoreFile(context.owner, b + 1);
}

}  // namespace kpx::server
