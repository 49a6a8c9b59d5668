// The projection commands and the ZON layer sequencing, as two modules over
// one ProjectionService:
//
//   projection module
//   PROJECTION_CREATE            creation lock; delete Adapt.dat; re-read the
//                                galvo group; build DisplayList.dat by the
//                                direct chain; unlock
//   PROJECTION_ON                positioned flag cleared; the pair sent to the
//                                controller, which starts drawing; display state 5
//
//   layer module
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
// Between commands the layer module runs a layer step when the head asks
// for the next layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kpx/hw/port_device.h"
#include "kpx/hw/port_map.h"
#include "kpx/server/module.h"
#include "kpx/server/projection_service.h"
#include "kpx/server/protocol.h"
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
  // Galvo moves per settle and per hold at each arm of a cross, from the
  // galvo settings and rate when the display starts: the thread never reads
  // the settings that commands change under it.
  struct CrossTiming {
    int settle = 0;
    int hold = 0;
  };
  void Run(std::vector<hw::GalvoPoint> positions, CrossTiming timing);
  void DrawCrosses(hw::Head& head, const std::vector<hw::GalvoPoint>& positions,
                   CrossTiming timing);
  ServerState& state_;
  std::atomic<bool> run_{false};
  std::atomic<int> passes_{0};
  std::thread thread_;
};

// The layer commands' own state, one per server.
struct LayerServices {
  LayerServices(ServerState& s, ProjectionService& p) : state(s), projection(p), targets(s) {}
  ServerState& state;
  ProjectionService& projection;
  TargetDisplay targets;
  std::string clipParameter;  // first token of the point list's source header
  int markerKind = 0;
  hw::GalvoPoint markerCentre{hw::kGalvoCentre, hw::kGalvoCentre};
};

class ProjectionModule : public ServerModule {
 public:
  explicit ProjectionModule(ServerState& state) : state_(state), service_(state) {}
  ProjectionService& service() { return service_; }

  CommandTable Commands() override;
  bool Start(StartupStep step) override;
  void Exit(ExitStep step) override;

 private:
  ServerState& state_;
  ProjectionService service_;
};

class LayerModule : public ServerModule {
 public:
  LayerModule(ServerState& state, ProjectionService& projection) : layers_(state, projection) {}
  LayerServices& layers() { return layers_; }

  CommandTable Commands() override;
  void Exit(ExitStep step) override;
  // The layer step, when the head asks for the next layer while layer
  // sequencing runs.
  void BetweenCommands(ServerContext& context) override;

 private:
  LayerServices layers_;
};

// The layer-sequencing switch, the display state's flag and the
// controller's layer request, all set: time for a layer step.
bool LayerStepDue(ServerState& state);

// One step of the layer sequencing.
void LayerStep(ServerContext& context, LayerServices& layers);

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
void SelectLayers(LayerServices& layers, CommandRecord& command);

}  // namespace kpx::server
