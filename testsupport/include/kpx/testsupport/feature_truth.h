// Where the simulated head's tool features really are, in galvo steps, read
// from its truth, and how far a found point lies from them.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kpx::testsupport {

struct StepPoint {
  double x = 0, y = 0;
};
using StepPolyline = std::vector<StepPoint>;

struct FeatureTruth {
  std::vector<StepPoint> holeCentres;
  std::vector<StepPolyline> holeRims;  // closed: the first point repeated at the end
  std::vector<StepPolyline> edges;
  std::vector<StepPolyline> lines;
  std::vector<std::vector<StepPoint>> patchCorners;
  double bestFocus = 0;

  static FeatureTruth FromJson(const std::string& text) {
    const nlohmann::json truth = nlohmann::json::parse(text);
    FeatureTruth t;
    auto point = [](const nlohmann::json& p) { return StepPoint{p.at(0).get<double>(), p.at(1).get<double>()}; };
    auto polyline = [&](const nlohmann::json& list) {
      StepPolyline out;
      for (const nlohmann::json& p : list)
        if (!p.is_null()) out.push_back(point(p));
      return out;
    };
    for (const nlohmann::json& h : truth.at("holes")) {
      t.holeCentres.push_back(point(h.at("steps")));
      StepPolyline rim = polyline(h.at("outline_steps"));
      if (!rim.empty()) rim.push_back(rim.front());
      t.holeRims.push_back(rim);
    }
    for (const nlohmann::json& e : truth.at("edges")) t.edges.push_back(polyline(e.at("steps")));
    for (const nlohmann::json& l : truth.at("lines")) t.lines.push_back(polyline(l.at("steps")));
    for (const nlohmann::json& p : truth.at("patches")) t.patchCorners.push_back(polyline(p.at("corner_steps")));
    t.bestFocus = truth.at("focus").at("best_position").get<double>();
    return t;
  }
};

inline double Distance(StepPoint a, StepPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Distance from p to the nearest segment of the polyline.
inline double DistanceToPolyline(StepPoint p, const StepPolyline& line) {
  double best = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const StepPoint a = line[i], b = line[i + 1];
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    const double s = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    best = std::min(best, Distance(p, {a.x + s * dx, a.y + s * dy}));
  }
  return best;
}

// The point of the polyline nearest its middle (by index).
inline StepPoint MiddleOf(const StepPolyline& line) { return line[line.size() / 2]; }

}  // namespace kpx::testsupport
