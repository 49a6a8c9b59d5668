/*
 * Turns scene JSON into a checked Scene for the simulated head. ParseScene wraps the parsed root
 * in a Node and passes it to one reader per section. A reader starts from a default-constructed
 * struct and overwrites what the text supplies, so an absent optional section keeps the struct's
 * defaults; projector and targets must be present. The first failed check throws SceneError naming
 * the field, so a caller gets a complete Scene or none. The base directory travels down only to
 * the galvo linearity tables, which may live in separate files.
 */
#include "kpx/headsim/scene.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kpx::headsim {
namespace {
using nlohmann::json;

constexpr const char* kFieldError = "scene field '%s': %s";
constexpr const char* kParseError = "scene is not valid JSON: %s";
constexpr const char* kOpenError = "scene file '%s' cannot be read";
constexpr int kLinearityLines = 401;
// Bounds travel_steps well inside an int, because ReadFocus casts the double it reads.
constexpr double kMaxFocusTravel = 1000000;
// A sample period holds the head's lock; a second is far beyond any detector.
constexpr double kMaxSamplePeriodUs = 1000000;
constexpr double kMaxSpecularConeDeg = 90;
// A patch's corners may stray this far from the plane of its outline.
constexpr double kPatchFlatness = 0.001;

// Being noreturn, this lets callers carry on after a check without a return of their own. A
// message longer than the buffer is cut off by snprintf, not overrun.
[[noreturn]] void Fail(const std::string& field, const std::string& why) {
  char text[512];
  std::snprintf(text, sizeof text, kFieldError, field.c_str(), why.c_str());
  throw SceneError(text);
}

// A reader that knows the path of the object it reads, for the messages.
class Node {
 public:
  // Keeps a reference to the JSON value, so the document must outlive the Node. ParseScene holds
  // it in a local until the last reader is done.
  Node(const json& j, std::string path) : j_(j), path_(std::move(path)) {}

  // The root has an empty path, so its keys stand alone: "galvo" at the root, then
  // "galvo.lag_samples" one level down.
  std::string Path(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }
  // A key whose value is null counts as present, so it fails the type check that follows instead
  // of taking the fallback.
  bool Has(std::string_view key) const { return j_.contains(key); }
  Node Child(std::string_view key) const {
    if (!Has(key)) Fail(Path(key), "missing");
    const json& c = j_.at(key);
    if (!c.is_object()) Fail(Path(key), "expected an object");
    return Node(c, Path(key));
  }
  double Number(std::string_view key) const {
    if (!Has(key)) Fail(Path(key), "missing");
    const json& v = j_.at(key);
    if (!v.is_number()) Fail(Path(key), "expected a number");
    return v.get<double>();
  }
  // The fallback covers an absent key only; a present value of the wrong type still fails.
  double Number(std::string_view key, double fallback) const {
    return Has(key) ? Number(key) : fallback;
  }
  double Positive(std::string_view key, double fallback) const {
    const double v = Number(key, fallback);
    // The fallback is checked too, so a default has to be positive itself. Written as a negation,
    // the test would refuse a NaN as well.
    if (!(v > 0)) Fail(Path(key), "expected a positive number");
    return v;
  }
  // A number within [lo, hi].
  double Within(std::string_view key, double fallback, double lo, double hi) const {
    const double v = Number(key, fallback);
    if (!(v >= lo && v <= hi)) {
      char range[96];
      // Ten significant digits print the limit 1000000 in full, where plain %g would give 1e+06.
      std::snprintf(range, sizeof range, "expected a number from %.10g to %.10g", lo, hi);
      Fail(Path(key), range);
    }
    return v;
  }
  double Positive(std::string_view key) const {
    const double v = Number(key);
    if (!(v > 0)) Fail(Path(key), "expected a positive number");
    return v;
  }
  // A whole number within [lo, hi].
  double Whole(std::string_view key, double fallback, double lo, double hi) const {
    const double v = Number(key, fallback);
    // The value is tested as a double, so 5.0 passes and 5.5 does not. Callers cast the result, so
    // hi must fit the type they cast to.
    if (!(v >= lo && v <= hi) || v != std::floor(v)) {
      char range[96];
      std::snprintf(range, sizeof range, "expected a whole number from %.0f to %.0f", lo, hi);
      Fail(Path(key), range);
    }
    return v;
  }
  bool Bool(std::string_view key, bool fallback) const {
    if (!Has(key)) return fallback;
    if (!j_.at(key).is_boolean()) Fail(Path(key), "expected true or false");
    return j_.at(key).get<bool>();
  }
  std::string Text(std::string_view key, std::string fallback) const {
    if (!Has(key)) return fallback;
    if (!j_.at(key).is_string()) Fail(Path(key), "expected a string");
    return j_.at(key).get<std::string>();
  }
  Vec3 Vector(std::string_view key) const {
    if (!Has(key)) Fail(Path(key), "missing");
    const json& v = j_.at(key);
    if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number())
      Fail(Path(key), "expected an array of 3 numbers");
    return {v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
  }
  // Returns the vector at its given length, which the surface edges rely on; callers that want a
  // unit vector apply Unit themselves.
  Vec3 Direction(std::string_view key) const {
    const Vec3 v = Vector(key);
    if (Norm(v) < 1e-12) Fail(Path(key), "must not be a zero vector");
    return v;
  }
  // Calls f(Node) for each element of an optional array of objects.
  template <typename F>
  void Each(std::string_view key, F f) const {
    // An absent key and an empty array both lead to no calls. A list that must be present needs
    // its own Has check first.
    if (!Has(key)) return;
    const json& a = j_.at(key);
    if (!a.is_array()) Fail(Path(key), "expected an array");
    for (std::size_t i = 0; i < a.size(); ++i) {
      const std::string p = Path(key) + "[" + std::to_string(i) + "]";
      if (!a[i].is_object()) Fail(p, "expected an object");
      // The Node is a temporary that lasts for this call, so f must copy out what it wants to
      // keep.
      f(Node(a[i], p));
    }
  }
  // Does no checking. Call Has first: at() on a missing key throws the JSON library's exception,
  // not a SceneError with a path.
  const json& Raw(std::string_view key) const { return j_.at(key); }

 private:
  const json& j_;
  std::string path_;
};

void ReadMirrorGeometry(const Node& p, ProjectorTruth& t) {
  // The type only picks starting values, and KPX1 and KPX10 keep those of ProjectorTruth. KPX2
  // with a mirror_spacing of 0.25 ends with spacing 0.25 and both offsets 0.02.
  const std::string type = p.Text("system_type", "KPX1");
  if (type == "KPX2") {
    t.mirrorSpacing = 0.203;
    t.mirrorOffset1 = t.mirrorOffset2 = 0.02;
  } else if (type == "KPX4" || type == "KPX5") {
    t.mirrorSpacing = 0.365;
    t.mirrorOffset1 = t.mirrorOffset2 = 0.0256;
  } else if (type != "KPX1" && type != "KPX10") {
    Fail(p.Path("system_type"), "expected KPX1, KPX2, KPX4, KPX5 or KPX10");
  }
  // These must follow the choice by type, since its values serve here as the fallbacks.
  t.mirrorSpacing = p.Positive("mirror_spacing", t.mirrorSpacing);
  t.mirrorOffset1 = p.Number("mirror_offset_1", t.mirrorOffset1);
  t.mirrorOffset2 = p.Number("mirror_offset_2", t.mirrorOffset2);
}

ProjectorTruth ReadProjector(const Node& p) {
  ProjectorTruth t;
  // The position, omega, phi and kappa have no fallback, so a scene must state them; the remaining
  // numbers default to zero.
  t.position = p.Vector("position");
  t.omega = p.Number("omega");
  t.phi = p.Number("phi");
  t.kappa = p.Number("kappa");
  t.alpha = p.Number("alpha", 0);
  t.beta = p.Number("beta", 0);
  t.epsilon = p.Number("epsilon", 0);
  t.gamma = p.Number("gamma", 0);
  t.rho = p.Number("rho", 0);
  t.fy = p.Number("fy", 0);
  t.fz = p.Number("fz", 0);
  ReadMirrorGeometry(p, t);
  return t;
}

// A table file in the format of galvox.dat: up to 401 lines of "actual,
// nominal" degrees (comma and/or blanks between them).
void ReadLinearityFile(const Node& l, const std::string& baseDir, Linearity& lin) {
  std::string path = l.Text("file", "");
  if (path.empty()) Fail(l.Path("file"), "expected a file name");
  // With base directory "scenes", "x.dat" becomes "scenes/x.dat", while "/x.dat" is used as it
  // stands.
  if (path.front() != '/' && !baseDir.empty()) path = baseDir + "/" + path;
  std::ifstream in(path);
  if (!in) Fail(l.Path("file"), "cannot read " + path);
  std::string line;
  // Starts far below any angle in degrees, so the first entry passes the ascending test.
  double last = -1e9;
  for (int n = 0; n < kLinearityLines && std::getline(in, line); ++n) {
    for (char& c : line)
      if (c == ',') c = ' ';
    std::istringstream fields(line);
    double actual, nominal;
    if (!(fields >> actual >> nominal)) continue;  // an unreadable line is skipped
    // Strictly ascending: a repeated nominal angle is refused too.
    if (nominal <= last) Fail(l.Path("file"), "nominal angles must ascend in " + path);
    last = nominal;
    lin.table.emplace_back(actual, nominal);
  }
  if (lin.table.size() < 2) Fail(l.Path("file"), "fewer than 2 entries in " + path);
}

Linearity ReadLinearity(const Node& g, std::string_view key, const std::string& baseDir) {
  Linearity lin;
  if (!g.Has(key)) return lin;
  const Node l = g.Child(key);
  if (l.Has("file")) ReadLinearityFile(l, baseDir, lin);
  // The file, error_deg and table keys are tested independently, so error terms may accompany a
  // table.
  if (l.Has("error_deg")) {
    const json& a = l.Raw("error_deg");
    if (!a.is_array() || a.size() > 4) Fail(l.Path("error_deg"), "expected up to 4 numbers");
    for (const json& c : a) {
      if (!c.is_number()) Fail(l.Path("error_deg"), "expected up to 4 numbers");
      lin.errorDeg.push_back(c.get<double>());
    }
  }
  if (l.Has("table")) {
    const json& a = l.Raw("table");
    if (!a.is_array() || a.size() < 2) Fail(l.Path("table"), "expected at least 2 [actual, nominal] pairs");
    double last = -1e9;
    for (const json& e : a) {
      if (!e.is_array() || e.size() != 2 || !e[0].is_number() || !e[1].is_number())
        Fail(l.Path("table"), "expected [actual, nominal] pairs");
      // The order is judged by the second number of each pair, the nominal angle; the actual
      // angles may run in any order.
      if (e[1].get<double>() <= last) Fail(l.Path("table"), "nominal angles must ascend");
      last = e[1].get<double>();
      lin.table.emplace_back(e[0].get<double>(), last);
    }
  }
  return lin;
}

GalvoTruth ReadGalvo(const Node& root, const std::string& baseDir) {
  GalvoTruth g;
  if (!root.Has("galvo")) return g;
  const Node n = root.Child("galvo");
  g.lagSamples = n.Number("lag_samples", g.lagSamples);
  // TickGalvos moves the mirrors by 1 / (1 + lag) of the remaining gap per tick: a lag of 3 gives
  // a quarter, and 0 follows at once. A lag of -1 would divide by zero.
  if (g.lagSamples < 0) Fail(n.Path("lag_samples"), "must not be negative");
  // Zero is refused because TickGalvos compares the declared pause with this: with 0, no pause at
  // all would count as settled and the lag would have no effect.
  g.settleMs = n.Positive("settle_ms", g.settleMs);
  g.linearityX = ReadLinearity(n, "linearity_x", baseDir);
  g.linearityY = ReadLinearity(n, "linearity_y", baseDir);
  return g;
}

// The caller supplies the fallback, which differs by kind: 0.5 for a surface, 1.0 for a target,
// 0.1 for a line and 0.9 for an edge.
double Reflectivity(const Node& n, double fallback) {
  const double r = n.Number("reflectivity", fallback);
  if (r < 0 || r > 1) Fail(n.Path("reflectivity"), "expected a value from 0 to 1");
  return r;
}

// Four corners in order round a flat convex quadrilateral. Every turn from one
// side to the next must go the same way about the outline's normal (the sum of
// the corners' cross products, which does not favour any corner).
Patch ReadPatch(const Node& n) {
  Patch p;
  const std::string field = n.Path("corners");
  if (!n.Has("corners")) Fail(field, "missing");
  const json& a = n.Raw("corners");
  if (!a.is_array() || a.size() != 4) Fail(field, "expected 4 corners, each an array of 3 numbers");
  for (std::size_t i = 0; i < 4; ++i) {
    const json& c = a[i];
    if (!c.is_array() || c.size() != 3 || !c[0].is_number() || !c[1].is_number() || !c[2].is_number())
      Fail(field, "expected 4 corners, each an array of 3 numbers");
    p.corners[i] = {c[0].get<double>(), c[1].get<double>(), c[2].get<double>()};
  }
  Vec3 normal;
  // The sum is normal to the outline and twice its area long. A unit square at (0,0,0), (1,0,0),
  // (1,1,0), (0,1,0) gives (0,0,2).
  for (std::size_t i = 0; i < 4; ++i) normal = normal + Cross(p.corners[i], p.corners[(i + 1) % 4]);
  if (Norm(normal) < 1e-9) Fail(field, "the corners must span a quadrilateral, not a line or a point");
  // Must have unit length before the flatness test, so that the dot product there is a distance in
  // the scene's own units.
  normal = Unit(normal);
  for (const Vec3& c : p.corners)
    if (std::abs(Dot(c - p.corners[0], normal)) > kPatchFlatness) Fail(field, "the corners must lie in one plane");
  for (std::size_t i = 0; i < 4; ++i) {
    // Indices wrap round, so the turns at the last two sides are tested as well. Listing the
    // corners the other way round flips both the normal and the turns, so either direction passes;
    // three corners in a row give a turn of 0 and fail.
    const Vec3 a0 = p.corners[i], a1 = p.corners[(i + 1) % 4], a2 = p.corners[(i + 2) % 4];
    if (!(Dot(Cross(a1 - a0, a2 - a1), normal) > 1e-9))
      Fail(field, "the corners must go in order round a convex quadrilateral");
  }
  p.reflectivity = Reflectivity(n, p.reflectivity);
  return p;
}

// Entries keep their order in the text, and that matters: DrawnRecord takes the first surface as
// the plane of the tool, and TargetCentreSteps finds a target by its index.
void ReadWorld(const Node& root, Scene& s) {
  root.Each("surfaces", [&](const Node& n) {
    Surface f{n.Text("name", ""), n.Vector("corner"), n.Direction("edge_u"), n.Direction("edge_v"),
              Reflectivity(n, 0.5), n.Within("specular_cone_deg", 0, 0, kMaxSpecularConeDeg)};
    // The cross product serves as the surface's normal in DrawnRecord, so it must not vanish. The
    // edges are not normalised, so very short ones can fail here too.
    if (Norm(Cross(f.edgeU, f.edgeV)) < 1e-9) Fail(n.Path("edge_v"), "must not be parallel to edge_u");
    s.surfaces.push_back(f);
  });
  // Each would silently accept an absent list, hence this check. An empty array still passes.
  if (!root.Has("targets")) Fail("targets", "missing");
  root.Each("targets", [&](const Node& n) {
    Target t{n.Text("name", ""), n.Vector("centre"), n.Direction("normal"), n.Positive("diameter"),
             n.Number("inner_diameter", 0), Reflectivity(n, 1.0)};
    // Zero, the fallback, is allowed, but an inner diameter equal to the outer one is refused.
    if (t.innerDiameter < 0 || t.innerDiameter >= t.diameter)
      Fail(n.Path("inner_diameter"), "expected 0 or less than the diameter");
    t.normal = Unit(t.normal);
    s.targets.push_back(t);
  });
  // Ends the function when there are no features, so anything else read from the root belongs
  // above this line.
  if (!root.Has("features")) return;
  const Node f = root.Child("features");
  f.Each("holes", [&](const Node& n) { s.holes.push_back({n.Vector("centre"), n.Positive("diameter")}); });
  f.Each("lines", [&](const Node& n) {
    s.lines.push_back({n.Vector("from"), n.Vector("to"), n.Positive("width"), Reflectivity(n, 0.1)});
  });
  f.Each("edges", [&](const Node& n) {
    // The direction is stored at unit length: (3,4,0) becomes (0.6,0.8,0).
    s.edges.push_back({n.Vector("point"), Unit(n.Direction("direction")), Reflectivity(n, 0.9)});
  });
  f.Each("patches", [&](const Node& n) { s.patches.push_back(ReadPatch(n)); });
}

DetectorTruth ReadDetector(const Node& root) {
  DetectorTruth d;
  if (!root.Has("detector")) return d;
  const Node n = root.Child("detector");
  // Numbers pass through a double, and 2^53 is the limit up to which a double holds each whole
  // number exactly. A larger seed could be rounded to a neighbour.
  d.seed = static_cast<uint64_t>(n.Whole("seed", 1, 0, 9007199254740992.0));
  d.noiseLevels = n.Number("noise_levels", d.noiseLevels);
  d.noiseFraction = n.Number("noise_fraction", d.noiseFraction);
  d.ambient = n.Number("ambient", d.ambient);
  if (d.noiseLevels < 0 || d.noiseFraction < 0 || d.ambient < 0)
    Fail(n.Path("noise_levels"), "noise and ambient must not be negative");
  d.photodiodeSensitivity = n.Positive("photodiode_sensitivity", d.photodiodeSensitivity);
  d.pmtSensitivity = n.Positive("pmt_sensitivity", d.pmtSensitivity);
  d.crowbarTripLevel = n.Positive("crowbar_trip_level", d.crowbarTripLevel);
  d.diffuseFactor = n.Positive("diffuse_factor", d.diffuseFactor);
  d.retroMaxIncidenceDeg = n.Positive("retro_max_incidence_deg", d.retroMaxIncidenceDeg);
  // Zero is valid and turns pacing off: PaceSampleLocked returns at once. A period of 100 allows
  // about 10000 samples a second.
  d.samplePeriodUs = n.Within("sample_period_us", d.samplePeriodUs, 0, kMaxSamplePeriodUs);
  return d;
}

ControllerTruth ReadController(const Node& root) {
  ControllerTruth c;
  if (!root.Has("controller")) return c;
  const Node n = root.Child("controller");
  if (n.Has("version")) {
    const json& v = n.Raw("version");
    // The type tests come first so that get is reached only for unsigned integers. The range is
    // checked at 64 bits, before the cast below, so 256 is refused instead of wrapping to 0.
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_unsigned() || !v[1].is_number_unsigned() ||
        v[0].get<uint64_t>() > 255 || v[1].get<uint64_t>() > 255)
      Fail(n.Path("version"), "expected [major, minor], each 0 to 255");
    c.versionMajor = static_cast<uint8_t>(v[0].get<unsigned>());
    c.versionMinor = static_cast<uint8_t>(v[1].get<unsigned>());
  }
  c.layerRequestIntervalMs = static_cast<uint32_t>(n.Whole("layer_request_interval_ms", 0, 0, 86400000));
  return c;
}

FocusTruth ReadFocus(const Node& root) {
  FocusTruth f;
  if (!root.Has("focus")) return f;
  const Node n = root.Child("focus");
  // Read first, because it is the upper limit for both positions below.
  f.travelSteps = static_cast<int>(n.Whole("travel_steps", f.travelSteps, 1, kMaxFocusTravel));
  // The default position is checked against the travel as well, so a scene with a short travel may
  // have to state a position.
  f.position = static_cast<int>(n.Whole("position", f.position, 0, f.travelSteps));
  // Falls back to the position just read, so a scene that gives only a position starts in focus:
  // PowerAt then adds no blur to spot_diameter.
  f.bestPosition = static_cast<int>(n.Whole("best_position", f.position, 0, f.travelSteps));
  f.spotDiameter = n.Number("spot_diameter", f.spotDiameter);
  f.blurPerStep = n.Number("blur_per_step", f.blurPerStep);
  if (f.spotDiameter < 0) Fail(n.Path("spot_diameter"), "must not be negative");
  if (f.blurPerStep < 0) Fail(n.Path("blur_per_step"), "must not be negative");
  return f;
}

Faults ReadFaults(const Node& root) {
  Faults f;
  if (!root.Has("faults")) return f;
  const Node n = root.Child("faults");
  f.silentController = n.Bool("silent_controller", false);
  f.ackNeverDrops = n.Bool("ack_never_drops", false);
  f.driverDoesNotOpen = n.Bool("driver_does_not_open", false);
  f.crowbarTripped = n.Bool("crowbar_tripped", false);
  const std::string stuck = n.Text("stuck_limit", "none");
  if (stuck == "none") f.stuckLimit = StuckLimit::kNone;
  else if (stuck == "backward") f.stuckLimit = StuckLimit::kBackward;
  else if (stuck == "forward") f.stuckLimit = StuckLimit::kForward;
  else if (stuck == "both") f.stuckLimit = StuckLimit::kBoth;
  else Fail(n.Path("stuck_limit"), "expected none, backward, forward or both");
  return f;
}

}  // namespace

Scene ParseScene(std::string_view jsonText, const std::string& baseDir) {
  // The Nodes below refer into this value, so it has to stay alive and unchanged until the last
  // reader returns.
  json j;
  // Only the parse can raise the library's exception here; the readers check presence and type
  // before they fetch a value, and report through Fail.
  try {
    j = json::parse(jsonText);
  } catch (const json::exception& e) {  // a syntax error, or a number beyond a double
    char text[512];
    std::snprintf(text, sizeof text, kParseError, e.what());
    throw SceneError(text);
  }
  // An array or a bare number is valid JSON too, but Node looks values up by key and needs an
  // object.
  if (!j.is_object()) throw SceneError("scene: expected a JSON object");
  const Node root(j, "");
  Scene s;
  const std::string driver = root.Text("driver", "kpxdio");
  if (driver == "kpxdio") s.driver = DriverName::kKpxdio;
  else if (driver == "GpdDev") s.driver = DriverName::kGpdDev;
  else Fail("driver", "expected kpxdio or GpdDev");
  s.projector = ReadProjector(root.Child("projector"));
  s.galvo = ReadGalvo(root, baseDir);
  ReadWorld(root, s);
  s.detector = ReadDetector(root);
  s.controller = ReadController(root);
  s.focus = ReadFocus(root);
  s.faults = ReadFaults(root);
  return s;
}

Scene LoadSceneFile(const std::string& path) {
  // Binary mode hands the bytes to the parser without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    char text[512];
    std::snprintf(text, sizeof text, kOpenError, path.c_str());
    throw SceneError(text);
  }
  std::ostringstream text;
  // An empty file leaves the text empty, which the parser refuses, so it ends as a SceneError like
  // other bad JSON.
  text << in.rdbuf();
  const std::size_t slash = path.find_last_of('/');
  // Linearity files are looked up beside the scene: "scenes/a.json" gives the base "scenes", and a
  // bare "a.json" gives ".".
  return ParseScene(text.str(), slash == std::string::npos ? std::string(".") : path.substr(0, slash));
}

// The built-in text goes through the same checks as a file and is parsed anew on each call, so
// callers get independent scenes.
Scene DefaultScene() { return ParseScene(DefaultSceneText()); }

}  // namespace kpx::headsim
