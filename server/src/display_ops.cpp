/*
 * Passes display, zoom, galvo and laser requests on to the head, adding what the server itself
 * keeps: the pointer thread, the zoom flag and the settings. Each function dereferences state.head
 * unchecked, so it must be set first.
 */
#include "kpx/server/display_ops.h"

namespace kpx::server {

void StopDisplay(ServerState& state) {
  // Joins the pointer thread first; it moves the galvos itself and would go on drawing after the
  // stop.
  state.pointer.StopPointerThread();
  hw::StopDisplay(*state.head);
}

void ResumeDisplay(ServerState& state) { hw::ResumeDisplay(*state.head); }

void ZoomOn(ServerState& state) {
  state.zoomFlag = true;
  hw::SetZoom(*state.head, static_cast<uint16_t>(state.settings.job.zoomRatio));
}

void ZoomOff(ServerState& state) {
  state.zoomFlag = false;
  hw::SetZoom(*state.head, 0);
}

void ParkGalvos(ServerState& state) { hw::ParkGalvos(*state.head); }

hw::GalvoPoint CurrentGalvoPosition(ServerState& state) {
  return hw::CurrentGalvoPosition(*state.head);
}

void PhotodetectorIdle(ServerState& state) {
  hw::PhotodetectorIdle(*state.head, state.settings.scan.pmtTargetScale);
}

void ClearEmbeddedProjectionList(ServerState& state) {
  state.pointer.StopPointerThread();
  hw::ClearEmbeddedProjectionList(*state.head);
}

void SetLaser(ServerState& state, bool on) { hw::SetLaser(*state.head, on); }

}  // namespace kpx::server
