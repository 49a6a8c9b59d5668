// The feature commands over the feature scan of the core library. Every
// scan runs on the command thread over the server's head, settings, scan
// state and last raster; the display stops first and the laser goes on.
//
// Bad input (a line that does not give its numbers, a type outside 1 ... 5,
// a box of no size or beyond the field, a target number that names no record)
// is refused before the beam moves: "False", the reason, a log line.
#include "kpx/server/feature_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kpx/config/linearity.h"
#include "kpx/feature/raster_images.h"
#include "kpx/featureproc/featureproc.h"
#include "kpx/featureproc/lifecycle.h"
#include "kpx/hw/port_map.h"
#include "kpx/log/log.h"
#include "kpx/platform/fs.h"
#include "kpx/projection/coordinate_matrix.h"
#include "kpx/projection/projector_model.h"
#include "kpx/scan/target_scan.h"
#include "kpx/server/dispatch.h"
#include "kpx/server/positioning_commands.h"
#include "kpx/server/display_ops.h"
#include "kpx/server/protocol.h"
#include "command_lines.h"
#include "state_handler.h"

namespace kpx::server {
namespace {

// Last galvo step on either axis. It is also the largest uint16_t, so a position checked against
// it can be narrowed without wrapping.
constexpr int kFieldEnd = 65535;
constexpr const char* kFoundFormat = "%d %d\n%d %d\n%d\n%d %d %d %d\n";
constexpr const char* kPointFormat = "%d %d\n";
constexpr const char* kRayHeadFormat = "%d, %d, %d, %s";
constexpr const char* kRayFormat = "\n %0.4f,%0.4f,%0.4f,%0.9f,%0.9f,%0.9f";
constexpr const char* kNoRayFormat = "%d, %d, %d\n";
constexpr const char* kNoFileText = "No File";
// These codes are the second number of a ray answer: 100 with rays after it, 256 when the raster
// gave no usable feature, 1024 on an overload. Input that cannot be used and a missed target
// answer 0 there.
constexpr int kRaysFound = 100;
constexpr int kRasterDone = 256;
constexpr int kScanOverload = 1024;
constexpr int kOptionStartScan = 0x1000;
constexpr int kOptionPointAtIt = 0x2000;
constexpr int kOptionLaserOff = 0x4000;
// The low ten bits of the options limit the rays of a contour, below the flag bits: 0x1064 means
// start the scan and send at most 100 rays.
constexpr int kContourMaskBits = 0x3FF;
constexpr int kMostContourRays = 2048;
constexpr feature::PicturePair kRayPictures{300, 300};



bool InField(long v) { return v >= 0 && v <= kFieldEnd; }

void ReadyForScan(ServerState& state) {
  StopDisplay(state);
  state.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
}

// Built anew for each use. The raster itself lives in state.lastFeatureScan, which is how a later
// command can analyse it again without moving the beam.
feature::FeatureScanner Scanner(ServerState& state) {
  return feature::FeatureScanner(*state.head, state.settings, state.scan, state.lastFeatureScan);
}

// The checks every feature command's first line shares.
std::string TargetProblem(long n) {
  if (n >= 0 && n < alignment::kMaxTargets) return {};
  return FormatText("Target number %ld is outside 0 ... %d\n", n, alignment::kMaxTargets - 1);
}
std::string TypeProblem(long type) {
  if (feature::IsFeatureType(static_cast<int>(type))) return {};
  return FormatText("Feature type %ld is outside 1 ... 5\n", type);
}
// The bound lets callers cast both numbers to uint16_t; without it 65536 would turn into 0.
std::string PairProblem(long a, long b) {
  if (a >= 0 && a <= 0xFFFF && b >= 0 && b <= 0xFFFF) return {};
  return FormatText("Picture size %ld %ld is outside 0 ... 65535\n", a, b);
}

// The parameter line of a type, or the reason it cannot be used.
std::optional<std::string> ParameterLine(CommandRecord& command, int type, CommandRecord& response) {
  const std::optional<std::string> line = ArgumentLine(command);
  if (!line) {
    Refuse(response, "The feature parameter line is missing\n");
    return std::nullopt;
  }
  // The parse here is a test only. The line goes on as text, since the scan and the analysis take
  // their parameters in that form.
  if (!feature::ParseFeatureParameters(type, *line).valid) {
    Refuse(response, FormatText("Feature parameter line \"%.60s\" does not give the %s's %s\n", line->c_str(),
                                std::string(feature::FeatureName(type)).c_str(),
                                type == feature::kIntersection ? "angle and size" : "size"));
    return std::nullopt;
  }
  return line;
}

// Indexes without a check of its own, so n must have passed TargetProblem. A repeated record
// overwrites the earlier point.
void Record(alignment::TargetSet& targets, long n, feature::GalvoPoint p) {
  alignment::TargetRecord& t = targets.targets[static_cast<size_t>(n)];
  t.mx = p.x;
  t.my = p.y;
  t.valid = 1;
}

// The answer of the scans that record a target: the point, the box.
void AnswerFound(CommandRecord& response, const feature::FeatureResult& r, const FeatureModule::LastBox& box) {
  // The overload is tested first, so that it is not answered as a plain miss. Past both tests the
  // code relies on a found result holding at least one point.
  if (r.status == -1) {
    response.AppendBody(kOverloadText);
    return;
  }
  if (!r.found) {
    response.AppendBody(kFalseLine);
    return;
  }
  const feature::GalvoPoint p = r.points.front();
  // The point is sent twice. A feature at 30010 31005, found in a 2000 x 1500 box at 30000 31000,
  // gives the lines "30010 31005", "30010 31005", "0" and "2000 1500 30000 31000".
  response.AppendBody(FormatText(kFoundFormat, p.x, p.y, p.x, p.y, 0, box.width, box.height, box.x, box.y));
}

}  // namespace

// ---- Scans in galvo steps --------------------------------------------------

namespace {

// The numbers stay long, as sscanf reads them, until the range checks have passed; RunScan narrows
// them afterwards.
struct ScanRequest {
  long target = 0, type = 0, pairA = 0, pairB = 0;
  FeatureModule::LastBox box;
};

// Expects a request whose numbers have all been checked. It scans, records the first point under
// the target number if the feature was found, and answers.
void RunScan(ServerState& state, alignment::TargetSet& targets, const ScanRequest& q, const std::string& parameters,
             FeatureModule::LastBox& lastBox, CommandRecord& response) {
  feature::FeatureScanner scanner = Scanner(state);
  const feature::PicturePair pair{static_cast<uint16_t>(q.pairA), static_cast<uint16_t>(q.pairB)};
  const feature::FeatureResult r =
      scanner.ScanFeature(static_cast<int>(q.type), q.box.x, q.box.y, pair, q.box.width, q.box.height, parameters);
  // Kept even when nothing is found, because Reprocess answers with the box of the scan it
  // analyses again.
  lastBox = q.box;
  if (r.found) Record(targets, q.target, r.points.front());
  if (DetailWanted())
    LogDetail(FormatText(": %ld %ld %d %d", q.target, q.type, r.found ? r.points.front().x : 0,
                         r.found ? r.points.front().y : 0));
  AnswerFound(response, r, q.box);
}

void ScanManual(ServerState& state, alignment::TargetSet& targets, FeatureModule::LastBox& lastBox,
                CommandRecord& command, CommandRecord& response) {
  // Comes before the line is read, so a refused command has also stopped the display and switched
  // the laser on.
  ReadyForScan(state);
  const std::optional<std::string> line = ArgumentLine(command);
  if (!line) {
    Refuse(response, "The feature scan line is missing\n");
    return;
  }
  ScanRequest q;
  // The third and fourth numbers are read to keep the places and then dropped: "3 1 0 0 2000 1500
  // 30000 31000 300 300" scans target 3 as type 1 in a 2000 x 1500 box at 30000 31000, with
  // picture size 300 300.
  long unused1 = 0, unused2 = 0, w = 0, h = 0, x = 0, y = 0;
  if (std::sscanf(line->c_str(), "%ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", &q.target, &q.type, &unused1, &unused2,
                  &w, &h, &x, &y, &q.pairA, &q.pairB) != 10) {
    Refuse(response, FormatText("Feature scan line \"%.60s\" does not give the target, type, box and "
                                "picture size\n",
                                line->c_str()));
    return;
  }
  // The checks form a chain: each runs only while problem is still empty, so the client gets the
  // first failure alone.
  std::string problem = TargetProblem(q.target);
  if (problem.empty()) problem = TypeProblem(q.type);
  if (problem.empty() && (w < 1 || h < 1 || w > kFieldEnd || h > kFieldEnd))
    problem = FormatText("Feature scan size %ld x %ld is outside 1 ... %d\n", w, h, kFieldEnd);
  if (problem.empty() && (!InField(x) || !InField(y)))
    problem = FormatText("Position %ld %ld is outside 0 ... %d\n", x, y, kFieldEnd);
  if (problem.empty()) problem = PairProblem(q.pairA, q.pairB);
  if (!problem.empty()) {
    Refuse(response, problem);
    return;
  }
  const std::optional<std::string> parameters = ParameterLine(command, static_cast<int>(q.type), response);
  if (!parameters) return;
  q.box = {static_cast<int>(w), static_cast<int>(h), static_cast<int>(x), static_cast<int>(y)};
  RunScan(state, targets, q, *parameters, lastBox, response);
}

// position points the beam at a loaded target and centres the box on it.
void ScanCombo(ServerState& state, alignment::TargetSet& targets, FeatureModule::LastBox& lastBox,
               const std::function<void(int)>& position, CommandRecord& command, CommandRecord& response) {
  ReadyForScan(state);
  const std::optional<std::string> line = ArgumentLine(command);
  if (!line) {
    Refuse(response, "The feature scan line is missing\n");
    return;
  }
  ScanRequest q;
  // Just four numbers here, because the box comes from the scan box and the settings instead of
  // the line.
  if (std::sscanf(line->c_str(), "%ld %ld %ld %ld", &q.target, &q.type, &q.pairA, &q.pairB) != 4) {
    Refuse(response, FormatText("Feature scan line \"%.60s\" does not give the target, type and picture size\n",
                                line->c_str()));
    return;
  }
  std::string problem = TargetProblem(q.target);
  if (problem.empty()) problem = TypeProblem(q.type);
  if (problem.empty()) problem = PairProblem(q.pairA, q.pairB);
  if (!problem.empty()) {
    Refuse(response, problem);
    return;
  }
  const std::optional<std::string> parameters = ParameterLine(command, static_cast<int>(q.type), response);
  if (!parameters) return;
  // A feature that is no target of the tool definition has no position to
  // go to: the box stays where DO_SCAN_BOX_XYZ or the cursor put it.
  if (q.target < targets.count) position(static_cast<int>(q.target));
  // The box is read after position has run, since that call may have just moved it. For the same
  // reason its size is checked here and not with the line.
  const ScanBox& box = state.scanBox;
  const int w = box.Width(state.settings.scan);
  const int h = box.Height(state.settings.scan);
  if (w < 1 || h < 1) {
    Refuse(response, FormatText("Feature scan size %d x %d is outside 1 ... %d\n", w, h, kFieldEnd));
    return;
  }
  q.box = {w, h, box.centreX, box.centreY};
  RunScan(state, targets, q, *parameters, lastBox, response);
}

// Analyses the last raster again with a new type or new parameters, without touching the display,
// the laser or the galvos. The result may go to another target number than the scan's. If nothing
// is found, the target keeps what it had.
void Reprocess(ServerState& state, alignment::TargetSet& targets, const FeatureModule::LastBox& lastBox,
               CommandRecord& command, CommandRecord& response) {
  const std::optional<std::string> line = ArgumentLine(command);
  if (!line) {
    Refuse(response, "The feature line is missing\n");
    return;
  }
  long n = 0, type = 0, a = 0, b = 0;
  if (std::sscanf(line->c_str(), "%ld %ld %ld %ld", &n, &type, &a, &b) != 4) {
    Refuse(response, FormatText("Feature line \"%.60s\" does not give the target, type and picture size\n",
                                line->c_str()));
    return;
  }
  std::string problem = TargetProblem(n);
  if (problem.empty()) problem = TypeProblem(type);
  if (problem.empty()) problem = PairProblem(a, b);
  // Tested before the analysis, which needs a raster to work on.
  if (problem.empty() && state.lastFeatureScan.Empty()) problem = "There is no feature scan to process again\n";
  if (!problem.empty()) {
    Refuse(response, problem);
    return;
  }
  const std::optional<std::string> parameters = ParameterLine(command, static_cast<int>(type), response);
  if (!parameters) return;
  const feature::FeatureResult r = Scanner(state).AnalyseFeature(
      static_cast<int>(type), *parameters, {static_cast<uint16_t>(a), static_cast<uint16_t>(b)});
  if (r.found) Record(targets, n, r.points.front());
  AnswerFound(response, r, lastBox);
}

// Records a point the client picked on the picture of the last scan. The pick is checked against
// the raster, drawn into the picture file, corrected for the galvo lag and converted to galvo
// steps.
void SetPoint(ServerState& state, alignment::TargetSet& targets, CommandRecord& command, CommandRecord& response) {
  const std::optional<std::string> line = ArgumentLine(command);
  if (!line) {
    Refuse(response, "The point line is missing\n");
    return;
  }
  long n = 0, unused = 0, ix = 0, iy = 0, markA = 0, markB = 0;
  if (std::sscanf(line->c_str(), "%ld %ld %ld %ld %ld %ld", &n, &unused, &ix, &iy, &markA, &markB) != 6) {
    Refuse(response, FormatText("Point line \"%.60s\" does not give the target, the image point and the "
                                "picture marks\n",
                                line->c_str()));
    return;
  }
  const feature::FeatureRasterScan& scan = state.lastFeatureScan;
  std::string problem = TargetProblem(n);
  if (problem.empty() && scan.Empty()) problem = "There is no feature scan to pick a point on\n";
  // Image points count from 1, so 1 and the width or height itself are both allowed. The empty
  // scan is ruled out first, as it has no size to compare with.
  if (problem.empty() && (ix < 1 || iy < 1 || ix > scan.width || iy > scan.height))
    problem = FormatText("Image point %ld %ld is outside the %d x %d scan\n", ix, iy, scan.width, scan.height);
  if (problem.empty()) problem = PairProblem(markA, markB);
  if (!problem.empty()) {
    Refuse(response, problem);
    return;
  }
  // The picture shows the forward pass with the pick marked.
  const cv::Mat image = feature::PassImage(scan, true);
  const feature::FeatureFiles files = feature::FeatureFiles::FromPathTable();
  featureproc::WriteColorImage(platform::NativePath(files.imageStem + "-1.jpg"), image,
                               {static_cast<uint16_t>(markA), static_cast<uint16_t>(markB)},
                               featureproc::ImagePoint{double(ix), double(iy)});
  // The forward pass saw everything a galvo lag late along the lines.
  double x = double(ix), y = double(iy);
  (scan.linesAlongY ? y : x) -= std::max(0, state.scan.galvoLag);
  // With a lag of 3, a pick at 120 80 is converted as 117 80 when the lines run along x, and as
  // 120 77 when they run along y. A negative lag counts as 0.
  const feature::GalvoPoint p = feature::ToGalvo(scan, {x, y});
  Record(targets, n, p);
  response.AppendBody(FormatText(kPointFormat, p.x, p.y));
}

}  // namespace

// ---- PNT lines ----------------------------------------------------------------

std::optional<PntLine> ReadPnt(const std::string& line) {
  // A line shorter than any usable one is turned away before the scan. After that all eight
  // numbers must be there, although the fourth to sixth are not kept.
  if (line.size() < kShortestPntLine) return std::nullopt;
  long double v[8] = {};
  if (std::sscanf(line.c_str(), kPntFormat, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 8)
    return std::nullopt;
  // sscanf accepts "nan" and "inf", so each value is tested. The test is made on the double, which
  // also refuses a long double too large to fit one.
  for (long double x : v)
    if (!std::isfinite(static_cast<double>(x))) return std::nullopt;
  return PntLine{{double(v[0]), double(v[1]), double(v[2])}, double(v[6]), double(v[7])};
}

// Unpacks what a PNT line says about the feature: an angle in whole degrees, and two sizes packed
// into one 32-bit number. A value outside its range becomes 0.
FeatureHints HintsOf(const PntLine& p) {
  FeatureHints h;
  const double angle = std::trunc(p.angle);
  // Fractions are cut, not rounded: 179.9 counts as 179 and is kept, while 0.9 becomes 0.
  h.angle = angle >= 1 && angle <= 179 ? static_cast<int>(angle) : 0;
  const double packed = std::trunc(p.packedSize);
  // The range is tested before the cast because converting a double that does not fit a uint32_t
  // is undefined.
  const uint32_t bits = packed >= 0 && packed <= 0xFFFFFFFF ? static_cast<uint32_t>(packed) : 0;
  // For example 6554100 is 100 * 65536 + 500, which gives high 100 and low 500.
  const int low = static_cast<int>(bits & 0xFFFF), high = static_cast<int>(bits >> 16);
  h.low = low >= 1 && low <= kLargestSizeHalf ? low : 0;
  h.high = high >= 1 && high <= kLargestSizeHalf ? high : 0;
  return h;
}

// ---- Scans at points of the tool ---------------------------------------------

namespace {

// Converts between points of the tool and galvo steps in both directions, for the length of one
// command. The constructor reads the coordinate matrix afresh, so that both directions use the
// same current one. It keeps references, so the state and the projection must outlive it.
class WorldGeometry {
 public:
  WorldGeometry(ServerState& state, ProjectionService& projection)
      : state_(state), projection_(projection), model_{state.settings.systemType, state.settings.uom} {
    projection::ReadCoordinateMatrix(projection_.alignment().coordinates);
  }
  config::GalvoSteps Steps(projection::Vec3 p) const {
    return projection::WorldPointToGalvoSteps(projection_.alignment(), model_, state_.linearity, p);
  }
  // Clamps before narrowing: a point at 65540 gives the ray at the field's edge, 65535, where a
  // bare cast would wrap round to 4.
  projection::Ray Ray(feature::GalvoPoint p) const {
    return projection::CalcWorldRay(projection_.alignment(), model_, state_.linearity,
                                    static_cast<uint16_t>(std::clamp(p.x, 0, kFieldEnd)),
                                    static_cast<uint16_t>(std::clamp(p.y, 0, kFieldEnd)));
  }

 private:
  ServerState& state_;
  ProjectionService& projection_;
  projection::ModelSettings model_;
};

// The format begins with a newline, so rays can be appended straight to the head line, which has
// none at its end.
std::string RayText(const projection::Ray& r) {
  return FormatText(kRayFormat, r.origin.x, r.origin.y, r.origin.z, r.direction.x, r.direction.y, r.direction.z);
}

// The count is fixed at 0: kind 3 with code 256 gives "3, 256, 0".
std::string NoRays(int kind, int code) { return FormatText(kNoRayFormat, kind, code, 0); }

// A contour's points cut down to at most `most`: the first, every
// (count / most)-th, and the last.
std::vector<feature::GalvoPoint> Thinned(const std::vector<feature::GalvoPoint>& points, int options) {
  // The limit comes from the option bits, and 0 there means kMostContourRays. With 1000 points and
  // a limit of 100 the stride is 10: the loop takes points 0, 10 ... 980, which are 99, and point
  // 999 makes 100.
  int most = options & kContourMaskBits;
  if (most == 0) most = kMostContourRays;
  if (static_cast<int>(points.size()) <= most) return points;
  // Never 0, because the early return above leaves only lists longer than the limit.
  const size_t stride = points.size() / static_cast<size_t>(most);
  std::vector<feature::GalvoPoint> out;
  for (size_t i = 0; i + 1 < points.size() && static_cast<int>(out.size()) < most - 1; i += stride)
    out.push_back(points[i]);
  out.push_back(points.back());
  return out;
}

// The answer to a feature found around points of the tool: its points as
// rays, or the failure code.
std::string FeatureRays(int kind, int options, const feature::FeatureResult& r, const WorldGeometry& world) {
  if (r.status == -1) return NoRays(kind, kScanOverload);
  // A missing point and a point at 0 0 both count as not found. An edge needs its first two points
  // and a dot its first three; for the other kinds the first is enough.
  const auto zero = [&](size_t i) { return i >= r.points.size() || r.points[i] == feature::GalvoPoint{}; };
  if (!r.found || zero(0) || (kind == feature::kEdge && zero(1)) ||
      (kind == feature::kDot && (zero(1) || zero(2))))
    return NoRays(kind, kRasterDone);
  // Works on a copy, as the lists are now cut to what each kind sends: one point for an
  // intersection, two for an edge, a thinned list for a raw contour. A dot must have exactly three
  // points.
  std::vector<feature::GalvoPoint> points = r.points;
  if (kind == feature::kIntersection) points.resize(1);
  if (kind == feature::kEdge) points.resize(2);
  if (kind == feature::kDot && points.size() != 3) return NoRays(kind, 0);
  if (kind == feature::kRawContour) points = Thinned(points, options);
  std::string out = FormatText(kRayHeadFormat, kind, kRaysFound, static_cast<int>(points.size()), kNoFileText);
  for (const feature::GalvoPoint& p : points) out += RayText(world.Ray(p));
  return out;
}

void ScanBoxXyz(ServerState& state, ProjectionService& projection, CommandRecord& command) {
  // Nothing is sent back by this command; input that cannot be used shows in the log alone.
  const std::optional<std::string> head = ArgumentLine(command);
  int show = 0, options = 0;
  if (!head || std::sscanf(head->c_str(), "%d,%d", &show, &options) != 2) {
    log::Log(0, true, "DO_SCAN_BOX_XYZ: the first line does not give the show flag and the options\n");
    return;
  }
  // A missing or unusable PNT line is not refused yet, because the laser-off option below needs no
  // point.
  const std::optional<std::string> pnt = ArgumentLine(command);
  if (show != 0) {
    StopDisplay(state);
    ParkGalvos(state);
    state.display.Set(kDisplayIdle);
  }
  if (options & kOptionLaserOff) {
    state.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, false);
    return;
  }
  // By now the show flag may already have stopped the display and parked the galvos, and a bad
  // point leaves them so.
  const std::optional<PntLine> p = pnt ? ReadPnt(*pnt) : std::nullopt;
  if (!p) {
    log::Log(0, true, "DO_SCAN_BOX_XYZ: no usable PNT line\n");
    return;
  }
  const WorldGeometry world(state, projection);
  const config::GalvoSteps at = world.Steps(p->point);
  if (show != 0) {
    // The box keeps its size around the point's galvo position, pushed
    // inside the field at the edges; the controller draws its outline.
    state.scanBox.CentreScanBox(at.x, at.y);
    state.scanBox.SetupScanBox(*state.head, state.settings.scan);
    return;
  }
  // Reached only with a show flag of 0. Without this option the galvos still go to the point, but
  // the display and the laser stay as they were.
  if (options & kOptionPointAtIt) {
    StopDisplay(state);
    ParkGalvos(state);
    state.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  }
  state.ports().MoveGalvos(at.x, at.y);
}

// Returns the usable lines, which can be fewer than announced: a line that ReadPnt turns down is
// skipped, while a missing one ends the reading. With 4 announced, 3 given and 1 of those
// unusable, 2 come back.
std::vector<PntLine> ReadPntLines(CommandRecord& command, int announced) {
  std::vector<PntLine> out;
  for (int i = 0; i < announced; ++i) {
    const std::optional<std::string> line = ArgumentLine(command);
    if (!line) {
      log::Log(0, true, "DO_SCAN_FEATURE: %d PNT lines announced, %d given\n", announced, i);
      break;
    }
    if (std::optional<PntLine> p = ReadPnt(*line)) out.push_back(*p);
  }
  return out;
}

// Writes the hints in the form of a feature parameter line, the high size first: high 100 and low
// 500 give "100 500", and with an angle of 90 an intersection gets "90 100 500".
std::string ParameterText(int kind, const FeatureHints& h) {
  return kind == feature::kIntersection ? FormatText("%d %d %d", h.angle, h.high, h.low)
                                        : FormatText("%d %d", h.high, h.low);
}

// Kind 0 runs a target scan at the first point. The other kinds raster a box that spans all the
// points and send the feature back as rays. The kind, the options and the angle are remembered for
// ReprocessAtPoints, the box for Reprocess.
void ScanFeatureAtPoints(ServerState& state, ProjectionService& projection, FeatureModule::Remembered& remembered,
                         FeatureModule::LastBox& lastBox, CommandRecord& command, CommandRecord& response) {
  const std::optional<std::string> head = ArgumentLine(command);
  int kind = 0, options = 0, announced = 0;
  // A kind that could not be read stays 0, so the refusal then starts with 0; one that was read is
  // echoed even if the rest of the line fails.
  if (!head || std::sscanf(head->c_str(), "%d,%d,%d", &kind, &options, &announced) != 3 || announced < 0) {
    log::Log(0, true, "DO_SCAN_FEATURE: the first line does not give the kind, the options and the count\n");
    response.AppendBody(NoRays(kind, 0));
    return;
  }
  const std::vector<PntLine> points = ReadPntLines(command, announced);
  if (points.empty() || kind < 0 || kind > feature::kRawContour) {
    if (kind < 0 || kind > feature::kRawContour) log::Log(0, true, "DO_SCAN_FEATURE: kind %d is outside 0 ... 4\n", kind);
    response.AppendBody(NoRays(kind, 0));
    return;
  }
  // The hints come from the first usable line alone; the others add just their positions.
  const FeatureHints hints = HintsOf(points.front());
  if (options & kOptionStartScan) ReadyForScan(state);
  const WorldGeometry world(state, projection);

  // This branch returns before remembered and lastBox are set, so a target scan does not change
  // what a later reprocess refers to.
  if (kind == 0) {
    if (!(options & kOptionStartScan)) {
      response.AppendBody(NoRays(kind, 0));
      return;
    }
    const config::GalvoSteps at = world.Steps(points.front().point);
    scan::TargetScanner scanner(*state.head, state.settings, state.scan);
    const scan::ScanResult r = scanner.ScanTarget(at.x, at.y, 1.0, 1.0);
    if (!r.Found()) {
      response.AppendBody(NoRays(kind, 0));
      return;
    }
    response.AppendBody(FormatText(kRayHeadFormat, kind, kRaysFound, 1, kNoFileText) +
                        RayText(world.Ray({r.centre.x, r.centre.y})));
    return;
  }

  // Stored before the scan, so that a raster in which nothing was found can still be processed
  // again with other sizes.
  remembered = {kind, options, hints.angle};
  // The extremes start at the opposite ends of the field, so the first point replaces them and a
  // single point gives a width and height of 0.
  int maxX = 0, maxY = 0, minX = kFieldEnd, minY = kFieldEnd;
  for (const PntLine& p : points) {
    const config::GalvoSteps s = world.Steps(p.point);
    maxX = std::max<int>(maxX, s.x), maxY = std::max<int>(maxY, s.y);
    minX = std::min<int>(minX, s.x), minY = std::min<int>(minY, s.y);
  }
  int w = maxX - minX, h = maxY - minY;
  // A single point (or points in a line) spans no area: the configured box
  // around it.
  if (w < 1 || h < 1) w = state.settings.scan.featureScanSizeX, h = state.settings.scan.featureScanSizeY;
  // The box sits in the middle of the extremes: points at 20000 30000 and 24000 33000 give a 4000
  // x 3000 box centred at 22000 31500. One point alone becomes the centre of the configured box.
  lastBox = {w, h, (maxX + minX) / 2, (maxY + minY) / 2};
  const feature::FeatureResult r = Scanner(state).ScanFeature(kind, lastBox.x, lastBox.y, kRayPictures, w, h,
                                                              ParameterText(kind, hints));
  response.AppendBody(FeatureRays(kind, options, r, world));
}

// Analyses the last raster again with two new parameters. The kind, the options and the angle come
// from the last DO_SCAN_FEATURE, and the first number of the line is read but not used.
void ReprocessAtPoints(ServerState& state, ProjectionService& projection, const FeatureModule::Remembered& remembered,
                       CommandRecord& command, CommandRecord& response) {
  const int kind = remembered.kind;
  const std::optional<std::string> line = ArgumentLine(command);
  int ignored = 0;
  float a = 0, b = 0;
  // A parameter that is no finite number would be analysed as a size of 0,
  // which finds whatever the scan shows: refused as FEATURE_REPROCESS_LAST_SCAN
  // refuses it.
  if (!line || std::sscanf(line->c_str(), "%d,%f,%f", &ignored, &a, &b) != 3 || !std::isfinite(a) ||
      !std::isfinite(b)) {
    log::Log(0, true, "DO_REPROCESS_FEATURE: the line does not give two parameters\n");
    response.AppendBody(FormatText("%d, 0, 0\n", kind));
    return;
  }
  // Guards against a remembered kind that has no raster analysis and against an empty raster,
  // before either reaches the scanner.
  if (kind < feature::kIntersection || kind > feature::kRawContour || state.lastFeatureScan.Empty()) {
    log::Log(0, true, "DO_REPROCESS_FEATURE: no feature scan to process again\n");
    response.AppendBody(NoRays(kind, kRasterDone));
    return;
  }
  // With a remembered angle of 90, the line "0,100,500" gives "90.000000 100.000000 500.000000"
  // for an intersection; other kinds get just the last two numbers.
  const std::string parameters = kind == feature::kIntersection
                                     ? FormatText("%f %f %f", double(remembered.angle), double(a), double(b))
                                     : FormatText("%f %f", double(a), double(b));
  // Works on whichever raster was scanned last, be it from here or from a FEATURE_SCAN command,
  // since they share state.lastFeatureScan.
  const feature::FeatureResult r = Scanner(state).AnalyseFeature(kind, parameters, kRayPictures);
  const WorldGeometry world(state, projection);
  response.AppendBody(r.found ? FeatureRays(kind, remembered.options, r, world) : NoRays(kind, kRasterDone));
}

}  // namespace

CommandTable FeatureModule::Commands() {
  // Every command answers the same refusal without the analog detector.
  auto guarded = [this](auto body) {
    return [this, body](ServerContext&, CommandRecord& c, CommandRecord& r) {
      // Tested at every call and not once when the table is built. The head comes first, because
      // the handlers dereference it.
      if (!state_.head || !state_.ports().HasAnalogPhotodetector()) {
        r.AppendBody(kNoFeatureSupportText);
        return;
      }
      body(c, r);
    };
  };
  // The lambdas capture the target set that t refers to, so they stay usable after this function
  // returns, as long as the target module keeps that set.
  alignment::TargetSet& t = targets_.Targets();
  return {
      {"FEATURE_SCAN_MANUAL",
       guarded([this, &t](CommandRecord& c, CommandRecord& r) { ScanManual(state_, t, lastBox_, c, r); })},
      {"FEATURE_SCAN_AUTO",
       guarded([this, &t](CommandRecord& c, CommandRecord& r) { ScanManual(state_, t, lastBox_, c, r); })},
      {"FEATURE_SCAN_MAN_COMBO",
       guarded([this, &t](CommandRecord& c, CommandRecord& r) {
         // Without an alignment module the call does nothing, and the scan uses the box where it
         // stands.
         const auto position = [this, &t](int n) {
           if (alignment_ != nullptr) PositionOnTarget(state_, projection_, *alignment_, t, n);
         };
         ScanCombo(state_, t, lastBox_, position, c, r);
       })},
      {"FEATURE_REPROCESS_LAST_SCAN",
       guarded([this, &t](CommandRecord& c, CommandRecord& r) { Reprocess(state_, t, lastBox_, c, r); })},
      {"FEATURE_SET_PT_LAST_SCAN",
       guarded([this, &t](CommandRecord& c, CommandRecord& r) { SetPoint(state_, t, c, r); })},
      {"DO_SCAN_BOX_XYZ", guarded([this](CommandRecord& c, CommandRecord&) { ScanBoxXyz(state_, projection_, c); })},
      {"DO_SCAN_FEATURE",
       guarded([this](CommandRecord& c, CommandRecord& r) {
         ScanFeatureAtPoints(state_, projection_, remembered_, lastBox_, c, r);
       })},
      {"DO_REPROCESS_FEATURE",
       guarded([this](CommandRecord& c, CommandRecord& r) { ReprocessAtPoints(state_, projection_, remembered_, c, r); })},
  };
}

// kImageRuntime has to come before kImageLibrary, which starts the library only if runtimeReady_
// was set. Either step returns false on failure, and the flag given to SetImageLibraryReady
// follows the outcome. Steps not named here count as done.
bool FeatureModule::Start(StartupStep step) {
  switch (step) {
    case StartupStep::kResetState:
      remembered_ = {};
      lastBox_ = {};
      return true;
    case StartupStep::kImageRuntime:
      runtimeReady_ = featureproc::InitializeApplication();
      // The runtime alone is not enough for the images, so they stay marked as not ready until the
      // library step has succeeded.
      feature::SetImageLibraryReady(false);
      return runtimeReady_;
    case StartupStep::kImageLibrary: {
      const bool ready = runtimeReady_ && featureproc::Initialize();
      if (ready) featureproc::PreloadUserLib();
      feature::SetImageLibraryReady(ready);
      return ready;
    }
    default: return true;
  }
}

// Undoes the start in reverse: first the library is marked not ready, so that nothing relies on it
// any more, then the library ends, and the runtime it runs on goes last.
void FeatureModule::Exit(ExitStep step) {
  if (step != ExitStep::kEndImageAnalysis) return;
  feature::SetImageLibraryReady(false);
  featureproc::Terminate();
  featureproc::TerminateApplication();
}

}  // namespace kpx::server
