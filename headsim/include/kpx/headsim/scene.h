// The world the simulated head stands in: its true pose and optics, its galvo
// and detector characteristics, the tool surface with its retro-reflective
// targets and features, its controller's configuration and the faults it
// shows. Scenes are JSON files (examples/scenes/default.json is the built-in
// default); lengths are inches, angles radians, positions in tool coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kpx/headsim/geometry.h"

namespace kpx::headsim {

// Raised for a scene that cannot be used; the text names the field.
class SceneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The true projector vector and mirror geometry.
struct ProjectorTruth {
  Vec3 position;
  double omega = 0, phi = 0, kappa = 0;
  double alpha = 0, beta = 0, epsilon = 0, gamma = 0, rho = 0, fy = 0, fz = 0;
  double mirrorSpacing = 0.73;
  double mirrorOffset1 = 0.0452756;
  double mirrorOffset2 = 0.0452756;
};

// Mechanical mirror angle error, degrees, as a polynomial of t = nominal / 15:
// actual = nominal + c[0] + c[1] t + c[2] t^2 + c[3] t^3; or a measured table
// (pairs of actual, nominal degrees, nominal ascending), given in the scene
// ("table") or as a file in the format of galvox.dat ("file").
struct Linearity {
  std::vector<double> errorDeg;
  std::vector<std::pair<double, double>> table;
};

// The galvos answer in about 650 us; a head whose detector converts a sample
// every p us sees them lag by 650 / p samples, so a paced scene sets
// lagSamples to ceil(650 / p) (DetectorTruth::samplePeriodUs).
struct GalvoTruth {
  double lagSamples = 3.0;   // first-order lag, in photodetector samples
  double settleMs = 1.0;     // a pause this long (as the driver asks it) settles the mirrors
  Linearity linearityX, linearityY;
};

struct Surface {  // a flat rectangle: corner + s * edgeU + t * edgeV, 0 <= s, t <= 1
  std::string name;
  Vec3 corner, edgeU, edgeV;
  double reflectivity = 0.5;
  // A shiny surface mirrors the beam back to the head when it meets the
  // surface within this angle (degrees) of its normal: a glare as bright as a
  // retro-reflective target. 0: a matt surface, no glare.
  double specularConeDeg = 0.0;
};

struct Target {
  std::string name;
  Vec3 centre;
  Vec3 normal{0, 0, 1};
  double diameter = 0.5;
  double innerDiameter = 0.0;  // a dark middle (hollow target) when > 0
  double reflectivity = 1.0;
};

struct Hole {
  Vec3 centre;
  double diameter = 0.25;
};

struct PaintedLine {
  Vec3 from, to;
  double width = 0.1;
  double reflectivity = 0.1;
};

// A straight boundary on a surface (a ply edge): points left of the direction,
// seen along the surface normal, take the edge's reflectivity.
struct Edge {
  Vec3 point, direction;
  double reflectivity = 0.9;
};

// A ply laid on a surface: a convex quadrilateral, its corners in order round
// its outline (either way round). Points inside take the patch's reflectivity;
// a painted line lies over a patch, a patch over a ply edge.
struct Patch {
  std::array<Vec3, 4> corners;
  double reflectivity = 0.25;
};

struct DetectorTruth {
  uint64_t seed = 1;
  double noiseLevels = 2.0;         // constant noise sigma, levels
  double noiseFraction = 0.01;      // plus this fraction of the level
  double ambient = 2e-6;            // ambient light, in units of returned power
  double photodiodeSensitivity = 730.0;  // levels per unit power per photodiode scale
  double pmtSensitivity = 1000.0;        // levels per unit power per unit PMT gain
  double crowbarTripLevel = 65532.0;     // PMT output that trips the crowbar
  double diffuseFactor = 0.002;          // diffuse return relative to retro-reflection
  double retroMaxIncidenceDeg = 60.0;
  // Real-time microseconds the detector needs per sample (its conversion
  // time): a sample completes no sooner than this after the one before.
  // 0: samples are not paced.
  double samplePeriodUs = 0.0;
};

struct ControllerTruth {
  uint8_t versionMajor = 16;
  uint8_t versionMinor = 1;
  uint32_t layerRequestIntervalMs = 0;  // 0: no timer
};

// The focus lens: its travel, where it starts, and the spot it makes. The
// spot on the tool grows by blurPerStep for every step the lens stands away
// from bestPosition; a spot larger than a galvo step returns the mean over
// its disc, so focus shows as contrast, most of all across a line thinner
// than the spot.
struct FocusTruth {
  int travelSteps = 400;
  int position = 120;
  int bestPosition = 120;
  double spotDiameter = 0.02;   // inches, in focus
  double blurPerStep = 0.0015;  // inches of spot diameter per step out of focus
};

enum class StuckLimit { kNone, kBackward, kForward, kBoth };

struct Faults {
  bool silentController = false;
  bool ackNeverDrops = false;
  bool driverDoesNotOpen = false;
  StuckLimit stuckLimit = StuckLimit::kNone;
  bool crowbarTripped = false;
};

enum class DriverName { kKpxdio, kGpdDev };

struct Scene {
  DriverName driver = DriverName::kKpxdio;
  ProjectorTruth projector;
  GalvoTruth galvo;
  std::vector<Surface> surfaces;
  std::vector<Target> targets;
  std::vector<Hole> holes;
  std::vector<PaintedLine> lines;
  std::vector<Edge> edges;
  std::vector<Patch> patches;
  DetectorTruth detector;
  ControllerTruth controller;
  FocusTruth focus;
  Faults faults;
};

// Parses scene text; SceneError names the offending field. Relative table
// file names are taken from baseDir.
Scene ParseScene(std::string_view jsonText, const std::string& baseDir = "");
// Reads and parses a scene file; SceneError when unreadable or malformed.
Scene LoadSceneFile(const std::string& path);
// The built-in default scene (the text of examples/scenes/default.json).
Scene DefaultScene();
std::string_view DefaultSceneText();

}  // namespace kpx::headsim
