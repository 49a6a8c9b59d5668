// The head's truth as JSON, for tests and users comparing what the server
// measured with what is there (headsim/PROTOCOL.md, "The truth").
#include <nlohmann/json.hpp>

#include "kpx/headsim/simulated_head.h"

namespace kpx::headsim {
namespace {
using json = nlohmann::ordered_json;

// The steps a 16-bit DAC can be set to.
constexpr double kLowestStep = 0;
constexpr double kHighestStep = 65535;

json Triple(Vec3 v) { return json::array({v.x, v.y, v.z}); }

json Pose(const ProjectorTruth& p) {
  return {{"position", Triple(p.position)},
          {"omega", p.omega},
          {"phi", p.phi},
          {"kappa", p.kappa},
          {"alpha", p.alpha},
          {"beta", p.beta},
          {"epsilon", p.epsilon},
          {"gamma", p.gamma},
          {"rho", p.rho},
          {"fy", p.fy},
          {"fz", p.fz},
          {"mirror_spacing", p.mirrorSpacing},
          {"mirror_offset_1", p.mirrorOffset1},
          {"mirror_offset_2", p.mirrorOffset2}};
}

bool WithinField(const GalvoSteps& s) {
  return s.x >= kLowestStep && s.x <= kHighestStep && s.y >= kLowestStep && s.y <= kHighestStep;
}
}  // namespace

std::string SimulatedHead::TruthJson() const {
  // The scene and the optics are fixed for the head's life (faults aside,
  // which the truth leaves out), so no lock is needed.
  json targets = json::array();
  for (std::size_t i = 0; i < scene_.targets.size(); ++i) {
    const Target& t = scene_.targets[i];
    const std::optional<GalvoSteps> steps = TargetCentreSteps(i);
    targets.push_back({{"index", i},
                       {"name", t.name},
                       {"centre", Triple(t.centre)},
                       {"diameter", t.diameter},
                       {"inner_diameter", t.innerDiameter},
                       {"solid", t.innerDiameter == 0},
                       {"steps", steps && WithinField(*steps) ? json::array({steps->x, steps->y}) : json()}});
  }
  const json truth{{"pose", Pose(scene_.projector)},
                   {"galvo",
                    {{"lag_samples", scene_.galvo.lagSamples},
                     {"sample_period_us", scene_.detector.samplePeriodUs}}},
                   {"targets", targets}};
  return truth.dump();
}

}  // namespace kpx::headsim
