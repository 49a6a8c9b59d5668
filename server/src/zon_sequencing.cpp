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
#include "kpx/hw/display_ops.h"
#include "kpx/server/protocol.h"

namespace kpx::server {
namespace {

constexpr uint32_t kHandshakeSettleMs = 25;

void ZonOnIfSwitched(ServerState& state) {
  if (!state.settings.layerSequencingSwitch) return;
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

void SelectBuild(LayerServices& layers, CommandRecord& command, bool doubleMarkers) {
  layers.state.ports().ClearPosition();
  platform::RemoveFile(paths::GetFilePath(paths::kDisplayList));
  SelectLayers(layers, command);
  layers.projection.BuildPointList(doubleMarkers);
}

void RestartCreationIfJobChanged(projection::Creation& creation) {
  // A running thread is told to stop rather than having its tables reset
  // under it.
  if (creation.JobFilesChanged()) creation.TerminateCreation();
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

void RunCagdp(LayerServices& layers, CommandRecord& command, CommandRecord& response,
              bool project) {
  ServerState& state = layers.state;
  ProjectionService& projection = layers.projection;
  std::string line;
  command.NextArgumentLine(line);
  int unused = 0, doubleMarkers = 0;
  std::sscanf(line.c_str(), "%d %d", &unused, &doubleMarkers);
  command.argumentCursor = 0;
  const bool recordImage = projection.chain().recordImage.on;
  projection.ReadGalvoSettings();
  projection.chain().recordImage.on = recordImage;
  RestartCreationIfJobChanged(projection.creation());
  {
    CreationLocked lock(projection.creation());
    SelectBuild(layers, command, doubleMarkers != 0);
    if (project) {
      projection.LoadToController();
      ZonOnIfSwitched(state);
    }
    state.display.Set(kDisplayLayers);
  }
  response.resultCode = 0;
}

bool LayerStepDue(ServerState& state) {
  return state.display.layerSequencing && state.settings.layerSequencingSwitch &&
         state.controller().ReadLayerReply();
}

void LayerStep(ServerContext& context, LayerServices& layers) {
  ServerState& state = layers.state;
  ProjectionService& projection = layers.projection;
  projection::Creation& creation = projection.creation();
  const int r = state.controller().LayerHandshake();
  platform::SleepMs(kHandshakeSettleMs);
  ResumeDisplay(state);
  platform::SleepMs(kHandshakeSettleMs);
  if (r == 1) {
    // The controller did not complete the handshake: bring it back.
    state.pointer.StopPointerThread();
    hw::RecoverController(*state.head);
    return;
  }
  const int b = creation.CurrentLayer();
  // The index is read afresh: the creation thread's table may be mid-load.
  const projection::LayerTable table = projection::LoadLayerIndex(
      paths::GetFilePath(paths::kLumenarPointsIndex), state.hostName);
  const int n = projection::NextLayer(table.layers, b);
  if (n == 0) return;
  CommandRecord step;
  step.AppendBody(StepCommandBody(b, n));
  step.argumentCursor = 0;
  RestartCreationIfJobChanged(creation);
  {
    CreationLocked lock(creation);
    SelectBuild(layers, step, false);
    projection.LoadToController();
    platform::SleepMs(static_cast<uint32_t>(state.settings.galvo.zonDelay));
    creation.SetCurrentLayer(n);
    ZonOnIfSwitched(state);
    state.display.Set(kDisplayLayers);
  }
  log::Log(2, true, "%s ", FormatText(kZonStepFormat, b, n).c_str());
  WriteSemaphoreFile(context.owner, b + 1);
}

}  // namespace kpx::server
