#include "kpx/server/display_ops.h"

#include <array>
#include <cstdint>

#include "kpx/hw/port_map.h"

namespace kpx::server {

void StopDisplay(ServerState& state) {
  RunLater(state.later.endPointerDisplay);
  state.controller().WriteEcData(0);
  state.controller().SendEcCommand(hw::kEcStop);
}

void ParkGalvos(ServerState& state) { state.ports().MoveGalvos(hw::kGalvoCentre, hw::kGalvoCentre); }

void ResumeDisplay(ServerState& state) { state.controller().SendEcCommand(hw::kEcResume); }

void ZoomOn(ServerState& state) {
  state.zoomOn = true;
  state.controller().WriteEcData(static_cast<uint16_t>(state.settings.job.zoomRatio));
  state.controller().SendEcCommand(hw::kEcZoom);
}

void ZoomOff(ServerState& state) {
  state.zoomOn = false;
  state.controller().WriteEcData(0);
  state.controller().SendEcCommand(hw::kEcZoom);
}

hw::GalvoPoint CurrentGalvoPosition(ServerState& state) {
  if (!state.ports().HasPosition()) ParkGalvos(state);
  return state.ports().LastPosition();
}

void PhotodetectorIdle(ServerState& state) {
  hw::Photodetector& detector = state.head->photodetector();
  detector.SetPmtEnable(false);
  detector.SetPhotodiodeGain(state.settings.scan.pmtTargetScale);
}

void ClearEmbeddedProjectionList(ServerState& state) {
  static constexpr std::array<uint16_t, hw::kDisplayHeaderWords> kEmptyList{};
  hw::Controller& controller = state.controller();
  controller.AcknowledgeEcPowerUp();
  controller.BeginDisplayListDownload();
  controller.DownloadDisplayList(kEmptyList);
  StopDisplay(state);
}

void SetLaser(ServerState& state, bool on) {
  state.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, on);
}

}  // namespace kpx::server
