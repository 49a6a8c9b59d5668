// A LumenarLaser on a kpx-headsim head in one of the example scenes, with a
// station connection to it and the tool file the example ships.
#pragma once

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "kpx/headsim/scene.h"
#include "kpx/station/alignment_sequence.h"
#include "kpx/station/connection.h"
#include "kpx/station/tool.h"
#include "scene_server.h"

namespace kpx::station {

// Projector.ini with the scene's true pose as the final alignment, as the
// server reads it when it starts: a job then lands where its CAD says
// without scanning targets first.
inline void WriteTrueAlignment(const std::string& projectorIni, const std::string& scene) {
  const headsim::Scene loaded = headsim::LoadSceneFile(scene);
  const headsim::ProjectorTruth& p = loaded.projector;
  char text[1024];
  std::snprintf(text, sizeof text,
                "[FINAL_ALIGNMENT]\nPX=%.9f\nPY=%.9f\nPZ=%.9f\nOMEGA=%.9f\nPHI=%.9f\nKAPPA=%.9f\n"
                "ALPHA=%.9f\nBETA=%.9f\nEPSILON=%.9f\nGAMMA=%.9f\nRHO=%.9f\nFY=%.9f\nFZ=%.9f\n"
                "RESULT=0\nALIGN_ID=SIMULATED_HEAD\n[JobDetails]\nZoomRatio=50\nUom=1\n",
                p.position.x, p.position.y, p.position.z, p.omega, p.phi, p.kappa, p.alpha, p.beta, p.epsilon,
                p.gamma, p.rho, p.fy, p.fz);
  std::ofstream(projectorIni) << text;
}

class StationRig : public integration::SceneServerTest {
 protected:
  // aligned: the server starts with the head's true pose as its alignment,
  // so that a job lands where its CAD says without scanning first.
  void StartStation(const std::string& scene = "default.json",
                    const std::string& factory = kDefaultFactoryCalibration, bool aligned = false) {
    if (aligned) WriteTrueAlignment(DataPath("Projector.ini"), (Examples() / "scenes" / scene).string());
    StartOnScene(scene, factory);
    // The start-up probe made kpxcmd the owner: released, the station's first
    // command makes it the owner, as on a projector nobody uses.
    ASSERT_EQ(Kpxcmd({"SYSTEM_TAKEOWN", "2"}).exitStatus, 0);
    connection_ = std::make_unique<Connection>(root_);
  }
  static Tool ExampleTool(const std::string& name = "default.tool") {
    const ToolLoad load = ReadToolFile((Examples() / "scenes" / name).string());
    EXPECT_TRUE(load.ok) << load.error;
    return load.tool;
  }
  // Where the operator would have steered the beam: near the target's true
  // centre, a scan box's fraction off it.
  GalvoPosition NearTarget(size_t i) const {
    const headsim::GalvoSteps t = *truth_->TargetCentreSteps(i);
    return {static_cast<int>(std::lround(t.x)) + 70, static_cast<int>(std::lround(t.y)) - 60};
  }
  void TeachFirstFour(AlignmentSequence& s) const {
    for (int i = 0; i < 4; ++i) s.Teach(i, NearTarget(static_cast<size_t>(i)));
  }

  std::unique_ptr<Connection> connection_;
};

}  // namespace kpx::station
