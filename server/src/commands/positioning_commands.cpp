// The positioning commands. The beam is pointed and the targets scanned on
// the command thread over the server's head; the vectors are the alignment
// module's (the initial one guides an alignment in progress, the current one
// checks a finished one), the targets the target module's.

#include "kpx/server/positioning_commands.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kpx/alignment/positioning.h"
#include "kpx/config/linearity_files.h"
#include "kpx/hw/port_map.h"
#include "kpx/log/log.h"
#include "kpx/platform/clock.h"
#include "kpx/scan/target_scan.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/protocol.h"
#include "command_lines.h"
#include "state_handler.h"
#include "target_scan_commands.h"

namespace kpx::server {
namespace {

constexpr int kMissingArgumentResult = -1;
constexpr uint32_t kBeforeLaserMs = 1;
constexpr double kSecondaryStepScale = 1.0;

constexpr const char* kPositionDetailFormat = ": %Lf %Lf %Lf";
constexpr const char* kSecondaryLineFormat = "%.5f %.5f %.5f\n";
constexpr const char* kSecondaryMissedText = "0.00000 0.00000 -1.00000\n";
constexpr const char* kTriangulationFormat = "%Lf %Lf %Lf %d";
constexpr const char* kTargetNumberScan = "%ld";
constexpr const char* kSecondaryCountScan = "%ld";
constexpr const char* kSecondaryPointScan = "%Lf %Lf %Lf";
constexpr const char* kSecondaryCountFormat = "CHECK_SECONDARY_TARGET_LIST: count line \"%.60s\" does not give a number\n";
constexpr const char* kSecondaryNegativeFormat = "CHECK_SECONDARY_TARGET_LIST: count %ld is negative\n";
constexpr const char* kSecondaryShortFormat = "CHECK_SECONDARY_TARGET_LIST: %ld target lines announced, %d given\n";
constexpr const char* kSecondaryPointFormat =
    "CHECK_SECONDARY_TARGET_LIST: target line %d \"%.60s\" does not give x, y and z\n";
constexpr const char* kTriangulationFailedFormat = "TRIANGULATE_SET_AND_CALC: %s\n";

// Returns an empty text when n can be used. With 5 targets loaded, 0 to 4 pass and 5 is answered
// with 4 as the highest number; an empty set has its own message, since its highest number would
// be -1.
std::string TargetProblem(long n, const alignment::TargetSet& targets) {
  if (n >= 0 && n < targets.count) return {};
  if (targets.count <= 0) return FormatText(kNoTargetsLoadedFormat, n);
  return FormatText(kTargetNotLoadedFormat, n, targets.count - 1);
}

// One requested target on its way through the check. The flag stays false when the target is
// clipped, lies beyond the aim limit or is not found by the scan, and the found steps mean
// something only when it is true.
struct SecondaryEntry {
  projection::Vec3 turned;
  config::GalvoSteps predicted, found;
  bool isFound = false;
};

}  // namespace

// Points the beam at target n using the initial vector and makes it the current target. The index
// is not checked here, so callers must pass a number that TargetNumber has accepted. The laser is
// left enabled on return.
void PositionOnTarget(ServerState& state, ProjectionService& projection, const alignment::AlignmentState& alignment,
                      alignment::TargetSet& targets, int n) {
  targets.currentTarget = n;
  const alignment::TargetRecord& t = targets.targets[static_cast<size_t>(n)];
  if (DetailWanted())
    LogDetail(FormatText(kPositionDetailFormat, (long double)t.x, (long double)t.y, (long double)t.z));
  projection::CoordinateMatrix& coordinates = projection.alignment().coordinates;
  // The matrix is read anew into the shared alignment for each positioning, so the turn below uses
  // what is stored now and not what an earlier command left.
  projection::ReadCoordinateMatrix(coordinates);
  const projection::MirrorGeometry geometry =
      projection::SetupMirrorGeometry(state.settings.systemType, state.settings.uom);
  const config::GalvoSteps steps = alignment::AimSteps(alignment.initialRotation, alignment.initial, geometry,
                                                       state.linearity, coordinates.Turn({t.x, t.y, t.z}));
  state.ports().MoveGalvos(steps.x, steps.y);
  state.scanBox.CentreScanBox(steps.x, steps.y);
  // The galvos get their move first and 1 ms to carry it out before this function enables the
  // laser.
  platform::SleepMs(kBeforeLaserMs);
  state.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
}

// Reads and checks the target number for the three target commands. A return of -1 means that the
// response is already filled in and the caller only has to leave; it cannot be mistaken for a
// target, because TargetProblem turns down negative numbers. A missing line sets just the result
// code, while an unreadable or unloaded number goes through Refuse with a message.
long PositioningModule::TargetNumber(CommandRecord& command, CommandRecord& response) {
  const std::optional<std::string> line = ArgumentLine(command);
  if (!line) {
    response.resultCode = kMissingArgumentResult;
    return -1;
  }
  long n = 0;
  if (std::sscanf(line->c_str(), kTargetNumberScan, &n) != 1) {
    Refuse(response, FormatText(kBadTargetNumberFormat, line->c_str()));
    return -1;
  }
  if (const std::string problem = TargetProblem(n, targets_.Targets()); !problem.empty()) {
    Refuse(response, problem);
    return -1;
  }
  return n;
}

void PositioningModule::CalcTargetPosition(CommandRecord& command, CommandRecord& response) {
  const long n = TargetNumber(command, response);
  if (n < 0) return;
  PositionOnTarget(state_, projection_, alignment_, targets_.Targets(), static_cast<int>(n));
}

// Scans where the beam already stands: nothing here aims at the target, and the number only tells
// which target the scan is for. ReadyForScan comes before the argument is read, so it runs even
// when the number is then refused.
void PositioningModule::ScanAtBeam(CommandRecord& command, CommandRecord& response) {
  ReadyForScan(state_);
  const long n = TargetNumber(command, response);
  if (n < 0) return;
  TargetScanAtBeam(state_, targets_.Targets(), static_cast<int>(n), response);
}

void PositioningModule::PositionAndScan(CommandRecord& command, CommandRecord& response) {
  const long n = TargetNumber(command, response);
  if (n < 0) return;
  alignment::TargetSet& targets = targets_.Targets();
  PositionOnTarget(state_, projection_, alignment_, targets, static_cast<int>(n));
  ReadyForScan(state_);
  // PositionOnTarget has just set currentTarget to n, so this scan belongs to the target the beam
  // was moved to.
  TargetScanAtBeam(state_, targets, targets.currentTarget, response);
}

// Measures how far each listed target lies from where the current alignment predicts it. The work
// runs in three stages: read all points, scan those that can be reached, then turn the differences
// into offsets at a common range. A count of 0 passes through all stages and gives an empty body.
void PositioningModule::CheckSecondaryTargets(CommandRecord& command, CommandRecord& response) {
  const std::optional<std::string> head = ArgumentLine(command);
  if (!head) {
    response.resultCode = kMissingArgumentResult;
    return;
  }
  long count = 0;
  if (std::sscanf(head->c_str(), kSecondaryCountScan, &count) != 1) {
    Refuse(response, FormatText(kSecondaryCountFormat, head->c_str()));
    return;
  }
  if (count < 0) {
    Refuse(response, FormatText(kSecondaryNegativeFormat, count));
    return;
  }
  // Every line is read and checked before the beam moves.
  std::vector<projection::Vec3> points;
  for (int i = 0; i < count; ++i) {
    const std::optional<std::string> line = ArgumentLine(command);
    if (!line) {
      // Here i is the number of lines read so far: with 3 announced and 2 present, the third pass
      // fails with i = 2 and the message says 3 announced, 2 given.
      Refuse(response, FormatText(kSecondaryShortFormat, count, i));
      return;
    }
    long double x = 0, y = 0, z = 0;
    if (std::sscanf(line->c_str(), kSecondaryPointScan, &x, &y, &z) != 3) {
      Refuse(response, FormatText(kSecondaryPointFormat, i + 1, line->c_str()));
      return;
    }
    points.push_back({double(x), double(y), double(z)});
  }

  projection::CoordinateMatrix& coordinates = projection_.alignment().coordinates;
  projection::ReadCoordinateMatrix(coordinates);
  const projection::ProjectorVector& vector = alignment_.current;
  // Neither the vector nor the rotation changes during the check, so the rotation is calculated
  // once for all points.
  const projection::RotationMatrix m = projection::CalcRotationMatrix(vector);
  ReadyForScan(state_);
  const alignment::ClipBox clip = alignment::ReadClipBox();
  const projection::MirrorGeometry geometry =
      projection::SetupMirrorGeometry(state_.settings.systemType, state_.settings.uom);

  scan::TargetScanner scanner(*state_.head, state_.settings, state_.scan);
  std::vector<SecondaryEntry> entries(points.size());
  projection::Vec3 sum{0, 0, 0};
  int found = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    SecondaryEntry& e = entries[k];
    // The clip box is compared with the point as the client sent it, before the coordinate matrix
    // turns it. A skipped point keeps its entry, so the answer still has a line for it.
    if (!clip.Contains(points[k])) continue;
    e.turned = coordinates.Turn(points[k]);
    const projection::AimResult aim = projection::CalcAimAngles(m, vector, e.turned, geometry);
    // Written as the condition to scan, so that an aim that failed to a
    // non-number is not scanned either.
    if (!(std::fabs(aim.x) <= alignment::kSecondaryAimLimit && std::fabs(aim.y) <= alignment::kSecondaryAimLimit))
      continue;
    e.predicted = config::AnglesToGalvoSteps(state_.linearity, aim.x, aim.y);
    const scan::ScanResult r = scanner.ScanTarget(e.predicted.x, e.predicted.y, kSecondaryStepScale, kSecondaryStepScale);
    if (!r.Found()) continue;
    e.found = {static_cast<uint16_t>(r.centre.x), static_cast<uint16_t>(r.centre.y)};
    e.isFound = true;
    // The range is taken to the targets that were found, so that a target
    // out of reach does not move it.
    sum = sum + e.turned;
    ++found;
  }
  // Distance from the projector to the mean of the found targets. With targets at (0, 0, 100) and
  // (0, 0, 200) and the projector at the origin, the mean is (0, 0, 150) and the range 150. With
  // nothing found the division is avoided and the 0 is never used, since every entry then takes
  // the missed line.
  double range = 0.0;
  if (found > 0) {
    const projection::Vec3 mean = (1.0 / found) * sum;
    const projection::Vec3 d = mean - projection::Vec3{vector.X, vector.Y, vector.Z};
    range = std::sqrt(projection::Dot(d, d));
  }
  // A second pass is needed because the range is known only after the last scan. The lines follow
  // the order of the request, one for each target, and a third value of -1 marks a missed one, so
  // the client can match them by position.
  for (const SecondaryEntry& e : entries) {
    if (!e.isFound) {
      response.AppendBody(kSecondaryMissedText);
      continue;
    }
    const alignment::SecondaryOffset o = alignment::OffsetAtRange(state_.linearity, e.predicted, e.found, range);
    response.AppendBody(FormatText(kSecondaryLineFormat, o.x, o.y, o.length));
  }
  // The check ends with the laser disabled, unlike PositionOnTarget, which leaves it on. The early
  // returns above come before any scan.
  state_.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, false);
}

// The answer has the same form in success and failure: three coordinates and a flag. A failure is
// logged and answered with zeros and flag 0, and this function does not touch the result code, so
// the client has to look at the flag.
void PositioningModule::Triangulate(CommandRecord& command, CommandRecord& response) {
  const auto notFound = [&](const std::string& why) {
    log::Log(0, true, kTriangulationFailedFormat, why.c_str());
    response.AppendBody(FormatText(kTriangulationFormat, 0.0L, 0.0L, 0.0L, 0));
  };
  const std::optional<std::string> line = ArgumentLine(command);
  if (!line) {
    notFound("the request line is missing");
    return;
  }
  std::string problem;
  const std::optional<alignment::TriangulationRequest> request = alignment::ParseTriangulationLine(*line, &problem);
  // A line that parses can still hold values that cannot be used. Both kinds of problem end up in
  // the same text and are answered alike.
  if (request) problem = alignment::TriangulationProblem(*request);
  if (!problem.empty()) {
    notFound("the request line cannot be used: " + problem);
    return;
  }
  // The loader has logged a missing teach file; the tables would hold
  // another head's angles, or none.
  if (config::LoadTeachLinearityTables(state_.linearity, state_.settings.emulationMode) != 0) {
    notFound("the teach linearity tables cannot be read");
    return;
  }
  const projection::MirrorGeometry geometry =
      projection::SetupMirrorGeometry(state_.settings.systemType, state_.settings.uom);
  const alignment::TriangulationResult r = alignment::Triangulate(*request, geometry, state_.linearity, solver_);
  // The flag tells a point that really lies at 0 0 0 from one that was not found. The casts are
  // needed because %Lf takes a long double and the format arguments are not converted by
  // themselves.
  response.AppendBody(FormatText(kTriangulationFormat, (long double)r.point.x, (long double)r.point.y,
                                 (long double)r.point.z, r.found ? 1 : 0));
}

CommandTable PositioningModule::Commands() {
  // Wraps a member function as a table handler and drops the context, which none of these handlers
  // uses. The handlers keep this pointer, so the module must outlive the table.
  auto bind = [this](void (PositioningModule::*handler)(CommandRecord&, CommandRecord&)) {
    return [this, handler](ServerContext&, CommandRecord& c, CommandRecord& r) { (this->*handler)(c, r); };
  };
  return {
      {"ALIGN_CALC_TGT_POS", bind(&PositioningModule::CalcTargetPosition)},
      {"TARGET_SCAN_MAN_AUTO", bind(&PositioningModule::ScanAtBeam)},
      {"TARGET_SCAN_MAN_COMBO", bind(&PositioningModule::PositionAndScan)},
      {"CHECK_SECONDARY_TARGET_LIST", bind(&PositioningModule::CheckSecondaryTargets)},
      {"TRIANGULATE_SET_AND_CALC", bind(&PositioningModule::Triangulate)},
  };
}

}  // namespace kpx::server
