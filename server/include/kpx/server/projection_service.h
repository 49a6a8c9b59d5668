// What every projection command shares: the working alignment, the chain's
// tables and state, the background creation of top-layer display lists
// with its lock, and the set-up of one run of the chain over the server's
// current settings, tables and alignment.
#pragma once

#include "kpx/projection/chain.h"
#include "kpx/projection/chain_model_active.h"
#include "kpx/projection/clipping.h"
#include "kpx/projection/creation.h"
#include "kpx/projection/fill_points.h"
#include "kpx/projection/projector_model.h"
#include "kpx/projection/timing.h"
#include "kpx/server/server_state.h"

namespace kpx::server {

class ProjectionService {
 public:
  explicit ProjectionService(ServerState& state) : state_(state) {}
  ProjectionService(const ProjectionService&) = delete;
  ProjectionService& operator=(const ProjectionService&) = delete;

  // Replaced only by the alignment commands (and at start-up).
  projection::ActiveAlignment& alignment() { return alignment_; }
  projection::ChainState& chain() { return chain_; }
  projection::Creation& creation() { return creation_; }

  // The working alignment from the settings' final alignment section.
  void InstallWorkingAlignment();

  // The model and environment of one run of the chain.
  class ChainSetup {
   public:
    explicit ChainSetup(ProjectionService& service);
    ChainSetup(const ChainSetup&) = delete;
    ChainSetup& operator=(const ChainSetup&) = delete;
    projection::ChainEnv& env() { return env_; }
    // A run of the direct chain, clipped by ClipData.dat.
    projection::ChainRun Run();

   private:
    ProjectionService& service_;
    projection::ModelSettings modelSettings_;  // the model holds on to it
    projection::ActiveChainModel model_;
    projection::ChainEnv env_;
    projection::ChainState& chain_;
  };

  // The clipping parameter of the current point list: the first token of
  // the header of the file it came from.
  void SetClipParameter(std::string_view headerToken) {
    clipParameter_ = projection::ClipParameterOf(headerToken);
  }
  int ClipParameter() const { return clipParameter_; }
  // The clip hook of the command thread's builds and estimates (T read from
  // Coormatrix.dat now).
  projection::ClipPointsFn ClipHook();

  // DisplayList.dat through the direct chain into the display-list pair.
  void BuildPointList(bool doubleMarkers);
  // The pair to the controller, which starts drawing it.
  void LoadToController();
  // The current point list as the timing estimates read it.
  projection::PointListSource PointListSource();
  // What a creation run builds with: copies of the settings, the linearity
  // tables, the alignment and the coordinate matrix.
  projection::CreationEnv CreationSnapshot() const;
  // Re-reads the galvo group of KpxSys.ini (dynamics, delays, layer delay).
  void ReadGalvoSettings();

 private:
  ServerState& state_;
  projection::ActiveAlignment alignment_;
  projection::ChainState chain_;
  projection::ClipState clip_;
  int clipParameter_ = 0;
  projection::Creation creation_;
};

// The creation lock held for a scope.
class CreationLocked {
 public:
  explicit CreationLocked(projection::Creation& c) : c_(c) { c_.LockCreation(); }
  ~CreationLocked() { c_.UnlockCreation(); }
  CreationLocked(const CreationLocked&) = delete;
  CreationLocked& operator=(const CreationLocked&) = delete;

 private:
  projection::Creation& c_;
};

}  // namespace kpx::server
