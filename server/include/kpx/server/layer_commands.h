// The projection commands beyond PROJECTION_CREATE and PROJECTION_ON, and
// the ZON layer sequencing:
//
//   PROJECTION_APPEND            layers of the job into DisplayList.dat
//                                (starts the background creation)
//   PROJECTION_CAGDP / _OFF      select, build (and project) layers; ZON on
//   PROJECTION_FROM_FILE         a client's projection file, built and shown
//   PROJECTION_GENCADGALVOS      DigitizerPoints.dat built, not shown
//   PROJECTION_CLEAR_PROJ_LIST   DisplayList.dat deleted
//   PROJECTION_CLEAR_EMB_PROJ_LIST  the controller's list emptied
//   PROJECTION_PROJECT_MARKER    one of nine marker shapes
//   PROJECTION_DISPLAY_TARGETS / _OFF  crosses on the targets, on a thread
//   PROJECTION_RECORD_IMAGE_MODE_ON / _OFF
//   PROJECTION_GET_FRAME_RATE, PROJECTION_GET_RECORD_IMAGE_EXPOSURE
//   PROJECT_DISCRETE_PTS         a dot at each given point
//
// LayerStep runs between commands when the head asks for the next layer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kpx/hw/port_device.h"
#include "kpx/hw/port_map.h"
#include "kpx/hw/ports.h"
#include "kpx/projection/creation.h"
#include "kpx/server/command_record.h"
#include "kpx/server/projection_commands.h"
#include "kpx/server/server_context.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

inline constexpr int kMaxTargetPositions = 600;

// Crosses drawn on the target positions until the run flag is cleared.
class TargetDisplay {
 public:
  explicit TargetDisplay(ServerState& state) : state_(state) {}
  ~TargetDisplay() { Stop(); }
  TargetDisplay(const TargetDisplay&) = delete;
  TargetDisplay& operator=(const TargetDisplay&) = delete;

  void Start(std::vector<hw::GalvoPoint> positions);
  void Stop();  // clears the run flag and waits for the thread
  bool Running() const { return run_.load(); }
  int PassesDone() const { return passes_.load(); }

 private:
  void Run(std::vector<hw::GalvoPoint> positions);
  ServerState& state_;
  std::atomic<bool> run_{false};
  std::atomic<int> passes_{0};
  std::thread thread_;
};

// The layer commands' own state, one per server.
struct LayerServices {
  explicit LayerServices(ServerState& state) : targets(state) {}
  projection::Creation creation;
  ProjectionState* projection = nullptr;  // set by RegisterLayerCommands
  TargetDisplay targets;
  std::string clipParameter;  // first token of the point list's source header
  int markerKind = 0;
  hw::GalvoPoint markerCentre{hw::kGalvoCentre, hw::kGalvoCentre};
};

// Registers the commands in context.handlers and wires the creation lock,
// the creation reset, the target display's end and the layer step into the
// projection state and the server's later work.
void RegisterLayerCommands(ServerContext& context, ServerState& state,
                           ProjectionState& projection, LayerServices& layers);

// One step of the layer sequencing.
void LayerStep(ServerContext& context, ServerState& state, ProjectionState& projection,
               LayerServices& layers);

// The semaphore file the client follows the sequencing by.
inline constexpr const char* kSemaphoreFormat = "%sDATA/%s.zon";
inline constexpr const char* kSemaphoreTempFormat = "%sDATA/%s.tmp";
inline constexpr const char* kSemaphoreLineFormat = "%d\n";
inline constexpr const char* kSemaphoreFailedFormat = "ZON: - Unable to create semaphore file %s\n";
inline constexpr const char* kZonOnText = "ZON is ON\n";
inline constexpr const char* kZonStepFormat = "ZON: - Current Layer % d - Next Layer %d\n";
void WriteSemaphoreFile(const std::string& owner, int layer);
std::string SemaphorePath(const std::string& owner);

// The work of PROJECTION_APPEND on a command record (also run by
// PROJECTION_CAGDP, PROJECTION_CAGDP_OFF and each layer step).
void SelectLayers(ServerState& state, LayerServices& layers, CommandRecord& command);

}  // namespace kpx::server
