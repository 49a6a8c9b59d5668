/*
 * Answers MOVE_TO_XYZ by drawing a laser cross at a point given in tool coordinates. A request
 * line becomes a mode and a point; the point is turned by the coordinate matrix, carried into the
 * projector's frame, converted to mirror angles and then to galvo steps, and a cross is built
 * around those steps. A pointer thread draws the cross and keeps running between commands, so a
 * later command can just replace the pattern. The coordinate matrix is read again only when the
 * head is prepared, which happens on a restart or when no thread runs.
 */
#include "kpx/server/pointer_commands.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "kpx/config/linearity.h"
#include "kpx/log/log.h"
#include "kpx/platform/clock.h"
#include "kpx/projection/aim.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/server/display_ops.h"
#include "command_lines.h"

namespace kpx::server {
namespace {

constexpr uint32_t kPointerStartPauseMs = 20;

constexpr const char* kBadLineFormat = "MOVE_TO_XYZ: line \"%.60s\" does not give the mode and x y z\n";
constexpr const char* kMissingLineText = "MOVE_TO_XYZ: the mode line is missing\n";
constexpr const char* kUnknownModeFormat = "MOVE_TO_XYZ: mode %d is none of 1 to 4: the pointer moves\n";
constexpr const char* kNoAlignmentText = "MOVE_TO_XYZ: no alignment exists: the pointer is not drawn\n";
constexpr const char* kNotInFrontFormat =
    "MOVE_TO_XYZ: point %.4f %.4f %.4f is not in front of the projector: the pointer is not drawn there\n";
constexpr const char* kBeyondReachFormat =
    "MOVE_TO_XYZ: point %.4f %.4f %.4f is beyond the galvos' reach: the pointer is drawn at the edge of the field\n";

struct PointerLine {
  int mode = 0;
  projection::Vec3 point;
};

// The mode, and the point unless the mode stops the pointer; nothing (with a
// log line) when the line does not give them.
std::optional<PointerLine> ReadPointerLine(CommandRecord& command) {
  const std::optional<std::string> line = ArgumentLine(command);
  if (!line) {
    log::Log(0, true, "%s", kMissingLineText);
    return std::nullopt;
  }
  PointerLine p;
  long double x = 0, y = 0, z = 0;
  const int read = std::sscanf(line->c_str(), "%d %Lf %Lf %Lf", &p.mode, &x, &y, &z);
  // The stop mode needs only the mode number and leaves the point at zero. In another mode a line
  // such as "2 10 20" gives three values, one short of four, and is refused.
  if (read < 1 || (p.mode != kPointerStopMode && read < 4)) {
    log::Log(0, true, kBadLineFormat, line->c_str());
    return std::nullopt;
  }
  p.point = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)};
  return p;
}

// The projector vector that settings without any alignment leave puts the
// projector at the tool's origin, where no alignment ever does.
bool AlignmentExists(const projection::ProjectorVector& v) {
  return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z) &&
         (v.X != 0.0 || v.Y != 0.0 || v.Z != 0.0);
}

}  // namespace

CommandTable PointerModule::Commands() {
  return {{"MOVE_TO_XYZ", [this](ServerContext&, CommandRecord& c, CommandRecord&) { MoveToXyz(c); }}};
}

void PointerModule::Exit(ExitStep step) {
  if (step == ExitStep::kEndDisplays) state_.pointer.Close();
}

// Gives the galvo steps for a point, or nothing, with a log line, when there is no alignment or
// the point cannot be aimed at. The frame points must be calculated first, because the angle
// calculation works on the same record.
std::optional<config::GalvoSteps> PointerModule::Aim(projection::Vec3 point) {
  const projection::ActiveAlignment& active = projection_.alignment();
  if (!AlignmentExists(active.vector)) {
    log::Log(0, true, "%s", kNoAlignmentText);
    return std::nullopt;
  }
  const projection::Vec3 turned = active.coordinates.Turn(point);
  projection::PointRecord record;
  record.x = turned.x;
  record.y = turned.y;
  record.z = turned.z;
  projection::CalcFramePoints(active.rotation, active.vector, &record, 1);
  // In front of the projector is w < 0; the test is written so that a
  // frame point that is not a number fails it too.
  if (!(record.w < 0)) {
    log::Log(0, true, kNotInFrontFormat, point.x, point.y, point.z);
    return std::nullopt;
  }
  const projection::ModelSettings model{state_.settings.systemType, state_.settings.uom};
  projection::CalcAimAngleList(active, model, active.vector, &record, 1);
  if (!std::isfinite(record.xAngle) || !std::isfinite(record.yAngle)) {
    log::Log(0, true, kNotInFrontFormat, point.x, point.y, point.z);
    return std::nullopt;
  }
  // This case is only logged: the angles still go on to the conversion, so the caller gets steps
  // and draws the cross.
  if (std::abs(record.xAngle) > config::kMaxOpticalAngle || std::abs(record.yAngle) > config::kMaxOpticalAngle)
    log::Log(0, true, kBeyondReachFormat, point.x, point.y, point.z);
  return config::AnglesToGalvoSteps(state_.linearity, record.xAngle, record.yAngle);
}

void PointerModule::MoveToXyz(CommandRecord& command) {
  const std::optional<PointerLine> line = ReadPointerLine(command);
  if (!line) return;
  LaserPointer& pointer = state_.pointer;
  // While a thread runs, a mode other than restart skips this block, so the display is not
  // interrupted and the matrix read earlier stays in use.
  if (line->mode == kPointerRestartMode || !pointer.Running()) {
    StopDisplay(state_);
    state_.ports().MoveGalvos(hw::kGalvoCentre, hw::kGalvoCentre);
    state_.display.Set(kDisplayIdle);
    projection::ReadCoordinateMatrix(projection_.alignment().coordinates);
  }
  // Tested after the block above, so a stop without a running thread still stops the display,
  // centres the galvos and sets the idle state.
  if (line->mode == kPointerStopMode) {
    pointer.StopPointerThread();
    return;
  }
  if (line->mode < kPointerRestartMode || line->mode > kPointerStopMode)
    log::Log(0, true, kUnknownModeFormat, line->mode);
  const std::optional<config::GalvoSteps> at = Aim(line->point);
  if (!at) return;
  // The pattern must be built before the thread is started, so that the thread has a cross to draw
  // from its first pass.
  pointer.BuildPointerCross(at->x, at->y, state_.scan.galvoLag);
  if (pointer.Running()) return;  // the running thread draws the new pattern
  if (pointer.Start(*state_.head)) platform::SleepMs(kPointerStartPauseMs);
}

}  // namespace kpx::server
