#include <nlohmann/json.hpp>

#include "kpx/headsim/socket_server.h"
#include "kpx/station/plan_builders.h"

namespace kpx::station {

std::vector<PlanPolyline> DrawnStrokes(const std::vector<headsim::DrawnSpot>& drawn) {
  std::vector<PlanPolyline> strokes;
  PlanPolyline stroke;
  for (const headsim::DrawnSpot& spot : drawn) {
    if (spot.point.laser) {
      stroke.push_back({spot.tool.x, spot.tool.y, spot.tool.z});
      continue;
    }
    if (!stroke.empty()) strokes.push_back(std::move(stroke));
    stroke.clear();
  }
  if (!stroke.empty()) strokes.push_back(std::move(stroke));
  return strokes;
}

std::optional<std::vector<PlanPolyline>> DrawnStrokesFromJson(const std::string& json) {
  const std::vector<headsim::DrawnSpot> drawn = headsim::ParseDrawnRecordJson(json);
  if (drawn.empty()) {
    // The record's reader answers nothing both for a record of no points and
    // for a text that is none: only the first is a drawing.
    const nlohmann::json record = nlohmann::json::parse(json, nullptr, false);
    const bool emptyRecord = !record.is_discarded() && record.is_object() &&
                             record.contains("points") && record["points"].is_array() &&
                             record["points"].empty();
    if (!emptyRecord) return std::nullopt;
  }
  return DrawnStrokes(drawn);
}

}  // namespace kpx::station
