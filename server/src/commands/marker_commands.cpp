// PROJECTION_PROJECT_MARKER, the target display thread and
// PROJECT_DISCRETE_PTS.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kpx/log/log.h"
#include "kpx/platform/clock.h"
#include "kpx/projection/chain.h"
#include "kpx/projection/chain_model_active.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/hw/display_list.h"
#include "kpx/server/display_ops.h"
#include "layer_support.h"
#include "marker_shapes.h"

namespace kpx::server {
namespace {

// Turns command arguments into three kinds of output: a marker sent to the head as one display
// list, crosses redrawn move by move from a thread, and discrete points built into a chain and
// loaded to the controller. A marker's offsets come from MarkerShape and are placed around the
// requested or current mirror position; that centre stays in the layer services for the request
// that clears the marker. DisplayTargets hands its positions to TargetDisplay, whose run_ flag
// keeps the thread drawing until Stop clears it and joins.
constexpr const char* kMarkerScan = "%d %d %d %f";
constexpr const char* kDiscreteScan = "%Lf %Lf %Lf %Lf %Lf %Lf";
constexpr int kCrossArm = 400;
constexpr uint32_t kTargetsOffWaitMs = 10;
constexpr uint32_t kTargetsEndWaitMs = 50;
constexpr const char* kTargetsFailedFormat = "ERROR: Target display ended: %s\n";

// Clamps before narrowing, because a bare cast to 16 bits would wrap: -100 would become 65436, the
// far side of the range, instead of lo.
uint16_t Limit(int v, int lo) { return static_cast<uint16_t>(std::clamp(v, lo, 65535)); }

// The shape around (x, y) as a display list of its own; the header's zoom
// word carries the marker mark.
std::vector<uint16_t> MarkerWords(const std::vector<MarkerPoint>& shape, int x, int y) {
  // Offsets that pass the edge are flattened onto it, here with 1 as the lowest value: x = 100
  // with dx = -400 gives 1.
  std::vector<hw::DisplayPoint> points;
  points.reserve(shape.size());
  for (const MarkerPoint& p : shape) {
    points.push_back({Limit(x + p.dx, 1), Limit(y + p.dy, 1), static_cast<uint16_t>(p.laser),
                      static_cast<uint16_t>(p.dwell)});
  }
  return hw::EncodeDisplayList({kMarkerHeaderWord, false, false}, points, {});
}

}  // namespace

void ProjectMarker(LayerServices& layers, CommandRecord& command, CommandRecord& response) {
  ServerState& state = layers.state;
  StopDisplay(state);
  std::string line;
  int kind = 0, x = 0, y = 0;
  float unused = 0;
  response.resultCode = 0;
  // Only the kind has to parse. On failure the answer is -1, but the request still runs on as kind
  // 0 and clears the marker.
  if (command.NextArgumentLine(line) == 0 ||
      std::sscanf(line.c_str(), kMarkerScan, &kind, &x, &y, &unused) < 1) {
    response.resultCode = -1;
    kind = 0;
  }
  state.display.Set(kDisplayShowing);
  // Kind 0 ends the marker and sends the mirrors to the centre stored when the last marker was
  // drawn.
  if (kind == 0) {
    StopDisplay(state);
    state.ports().MoveGalvos(layers.markerCentre.x, layers.markerCentre.y);
    layers.markerKind = 0;
    return;
  }
  // A 0 in either coordinate replaces both with the current position, so "1 0 5000" ignores the
  // 5000. Coordinates left out of the line stay 0 and take the same path.
  if (x == 0 || y == 0) {
    const hw::GalvoPoint p = CurrentGalvoPosition(state);
    x = p.x, y = p.y;
  }
  // A kind without a shape draws nothing: the mirrors just move to the position, and the stored
  // centre keeps its old value.
  const std::vector<MarkerPoint> shape = MarkerShape(kind);
  if (shape.empty()) {
    StopDisplay(state);
    state.ports().MoveGalvos(Limit(x, 0), Limit(y, 0));
    layers.markerKind = 0;
    return;
  }
  layers.markerCentre = {Limit(x, 0), Limit(y, 0)};
  const std::vector<uint16_t> words = MarkerWords(shape, x, y);
  StopDisplay(state);
  ZoomOff(state);
  hw::SendDisplayList(*state.head, words);
  layers.markerKind = kind;
  response.resultCode = 0;
}

void TargetDisplay::Start(std::vector<hw::GalvoPoint> positions) {
  // The old thread must be joined first, since assigning to a std::thread that is still joinable
  // terminates the program.
  Stop();
  if (positions.size() > kMaxTargetPositions) positions.resize(kMaxTargetPositions);
  const config::GalvoSettings& g = state_.settings.galvo;
  // Scales the repeat counts by the galvo settings and rate; the casts drop fractions. With c =
  // 1.6, settle is 25 and hold is 3; with c below 0.5, hold is 0 and those repeats vanish.
  const double c = (65.0 / g.vMaxOn) * state_.galvoRate * (0.000076 / g.tauOn);
  const CrossTiming timing{static_cast<int>(16 * c), static_cast<int>(2 * c)};
  // Set before the thread starts, or the drawing loop could see false and end at once.
  run_ = true;
  thread_ = std::thread(
      [this, p = std::move(positions), timing]() mutable { Run(std::move(p), timing); });
}

// Returns only after the thread has finished its current cross and the closing wait in Run.
// Without a thread it does nothing, so repeated calls are harmless.
void TargetDisplay::Stop() {
  run_ = false;
  if (thread_.joinable()) thread_.join();
}

void TargetDisplay::Run(std::vector<hw::GalvoPoint> positions, CrossTiming timing) {
  if (positions.empty()) {
    run_ = false;
    return;
  }
  hw::Head& head = *state_.head;
  // An exception that left the thread function would terminate the whole process, so a port
  // failure is caught here.
  try {
    DrawCrosses(head, positions, timing);
  } catch (const hw::PortError& e) {
    // The head stopped answering: the crosses end, the server goes on.
    hw::SetLaser(head, false);
    log::Log(0, true, kTargetsFailedFormat, e.what());
    run_ = false;
  }
  platform::SleepMs(kTargetsEndWaitMs);
}

void TargetDisplay::DrawCrosses(hw::Head& head, const std::vector<hw::GalvoPoint>& positions,
                                CrossTiming timing) {
  // Both values are numbers of repeated writes of one position; the repeats give the mirrors time
  // to arrive before the laser switches or the beam moves on.
  const int settle = timing.settle, hold = timing.hold;
  hw::Ports& ports = head.ports();
  auto moves = [&ports](int x, int y, int times) {
    for (int i = 0; i < times; ++i) ports.MoveGalvos(Limit(x, 0), Limit(y, 0));
  };
  while (run_) {
    for (const hw::GalvoPoint& p : positions) {
      const int x = p.x, y = p.y;
      // Each cross is two strokes, along y and then along x, and the laser is off for the jump to
      // the start of each. Arms are clamped at the edge: y = 300 starts its stroke at 0, not -100.
      moves(x, y - kCrossArm, settle);
      hw::SetLaser(head, true);
      moves(x, y - kCrossArm, 1), moves(x, y, 1), moves(x, y + kCrossArm, 1);
      moves(x, y + kCrossArm, hold);
      hw::SetLaser(head, false);
      moves(x - kCrossArm, y, hold);
      hw::SetLaser(head, true);
      moves(x - kCrossArm, y, 1), moves(x, y, 1), moves(x + kCrossArm, y, 1);
      moves(x + kCrossArm, y, hold);
      hw::SetLaser(head, false);
      // Checked between crosses, where the laser is already off, so a stop never leaves a stroke
      // half drawn.
      if (!run_) break;
    }
    ++passes_;
  }
}

void DisplayTargets(LayerServices& layers, CommandRecord& command, CommandRecord& response) {
  StopDisplay(layers.state);
  std::string line;
  int count = 0;
  command.NextArgumentLine(line);
  std::sscanf(line.c_str(), "%d", &count);
  std::vector<hw::GalvoPoint> positions;
  // A malformed line is skipped but still uses up one of the count, while a missing line ends the
  // reading. An unreadable count stays 0, and the thread then starts with no positions and ends at
  // once.
  for (int i = 0; i < count && i < kMaxTargetPositions; ++i) {
    int x = 0, y = 0;
    if (command.NextArgumentLine(line) == 0) break;
    if (std::sscanf(line.c_str(), "%d %d", &x, &y) == 2) positions.push_back({Limit(x, 0), Limit(y, 0)});
  }
  layers.targets.Start(std::move(positions));
  response.resultCode = 0;
}

void DisplayTargetsOff(LayerServices& layers, CommandRecord& response) {
  ServerState& state = layers.state;
  // Joining first ensures that the target thread sends no more moves once the mirrors are parked.
  layers.targets.Stop();
  platform::SleepMs(kTargetsOffWaitMs);
  ParkGalvos(state);
  response.resultCode = 0;
}

void ProjectDiscretePoints(LayerServices& layers, CommandRecord& command, CommandRecord& response) {
  ProjectionService& projection = layers.projection;
  std::string line;
  int n = 0;
  response.resultCode = 0;
  if (command.NextArgumentLine(line) == 0 || std::sscanf(line.c_str(), "%d", &n) != 1) {
    response.resultCode = -1;
    n = 0;
  }
  projection::CoordinateMatrix m;
  projection::ReadCoordinateMatrix(m);
  projection::CadPointTable& cad = projection.chain().cad;
  int count = 0;
  // Each point takes two records, so the loop stops unless a whole pair still fits.
  for (int k = 0; k < n && count + 2 <= projection::kMaxPoints; ++k) {
    long double v[6] = {0, 0, 0, 0, 0, 0};
    if (command.NextArgumentLine(line) == 0) break;
    if (std::sscanf(line.c_str(), kDiscreteScan, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
      continue;
    // A zero direction becomes (0, 0, 1) before the turn, so it ends up as the third row of m.t.
    if (v[3] == 0 && v[4] == 0 && v[5] == 0) v[5] = 1;
    auto turnT = [&m](double a, double b, double c) {  // M^T (a, b, c)
      return projection::Vec3{m.t[0][0] * a + m.t[1][0] * b + m.t[2][0] * c,
                              m.t[0][1] * a + m.t[1][1] * b + m.t[2][1] * c,
                              m.t[0][2] * a + m.t[1][2] * b + m.t[2][2] * c};
    };
    const projection::Vec3 p = turnT(double(v[0]), double(v[1]), double(v[2]));
    const projection::Vec3 d = turnT(double(v[3]), double(v[4]), double(v[5]));
    // One point becomes a run of its own, with start and end records at the same place: the first
    // point gets ids 0 and 1, the second 2 and 3.
    for (char mark : {projection::kMarkRunStart, projection::kMarkRunEnd}) {
      projection::CadPoint& r = cad.records[static_cast<size_t>(count)];
      r = projection::CadPoint{};
      r.id = count;
      r.x = p.x, r.y = p.y, r.z = p.z;
      r.vx = d.x, r.vy = d.y, r.vz = d.z;
      r.mark = mark;
      r.kind = projection::kKindProjection;
      ++count;
    }
  }
  cad.count = count;
  cad.records[static_cast<size_t>(count)] = projection::CadPoint{};
  ProjectionService::ChainSetup setup(projection);
  projection::ChainRun run = setup.Run();
  run.sourceName = "PROJECT_DISCRETE_PTS";
  projection::BuildDirectChain(count, run);
  projection.LoadToController();
}

}  // namespace kpx::server
