// kpx-planview-demo: renders the plan view of a job, a tool and what else is
// given to a PNG, on the offscreen platform, so that a developer can look at
// the drawing without the station. Not installed.
#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kpx/alignment/targets.h"
#include "kpx/station/plan_builders.h"
#include "kpx/station/plan_view.h"

namespace {

using namespace kpx::station;

constexpr const char* kUsage =
    "Usage: kpx-planview-demo OUT.png [--job POINTS INDEX] [--tool FILE] [--layer N]\n"
    "         [--pose NAME FILE]... [--drawn FILE] [--size WIDTHxHEIGHT] [--zoom FACTOR X Y]\n"
    "         [--discrepancies FILE] [--illustrate]\n"
    "  --pose      GET_SYSTEM_ORIENTATION's answer body (four lines): a field of view\n"
    "  --drawn     a head's drawn record (kpxhead SOCKET drawn)\n"
    "  --discrepancies  lines \"NAME DX DY DZ\" (inches): those targets found, with a fit's discrepancy\n"
    "  --illustrate  made-up target states and discrepancies, to look at every marker\n";

// A file that cannot be opened gives an empty list, the same as an empty file, so it is left to
// the parser of the lines to refuse it.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every state once, and discrepancies within and beyond the tolerance.
void Illustrate(PlanScene& scene) {
  // Runs parallel to offsets below: the entries at 2, 4 and 6 are not Found, and their offsets are
  // left at zero.
  const TargetState states[] = {TargetState::Found, TargetState::Found, TargetState::NotFound,
                                TargetState::Found, TargetState::LeftOut, TargetState::Found,
                                TargetState::NotScanned, TargetState::Found};
  // Without a tool, or with one whose tolerance is 0, the offsets would all shrink to nothing, so
  // the default takes over.
  const double t = scene.tolerance > 0 ? scene.tolerance : kDefaultArrowTolerance;
  // In units of t the lengths are 0.5, about 0.73, 1.84, 0.71 and 0.91: the fourth entry alone
  // lies beyond the tolerance.
  const PlanPoint offsets[] = {{0.4 * t, 0.3 * t, 0}, {-0.2 * t, 0.7 * t, 0}, {}, {1.6 * t, -0.9 * t, 0},
                               {}, {-0.5 * t, -0.5 * t, 0}, {}, {0.1 * t, 0.9 * t, 0}};
  for (size_t i = 0; i < scene.targets.size(); ++i) {
    PlanTarget& target = scene.targets[i];
    // The pattern repeats after eight targets, so the ninth is Found like the first; a tool with
    // fewer than eight shows only the first states.
    target.state = states[i % 8];
    target.hasDiscrepancy = target.state == TargetState::Found;
    if (target.hasDiscrepancy) target.discrepancy = offsets[i % 8];
  }
}

}  // namespace

// Options are applied to the scene in the order given, then the view is drawn once without an
// event loop. Returns 4 for a wrong command line, 1 when a job, tool, pose or drawn record is
// refused or the image cannot be written, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 4;
  }
  // Must come before QApplication, whose constructor picks the platform; a value already in the
  // environment is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Has to exist before the PlanView widget. It takes argc by reference and removes Qt's own
  // options from argv, so the loop below does not meet them.
  QApplication app(argc, argv);
  const std::string out = argv[1];
  PlanScene scene;
  int width = 1000, height = 640;
  bool illustrate = false;
  double zoom = 1, zoomX = 0, zoomY = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Whether n values follow option i: with argc 5 and i 2, more(2) holds and more(3) does not.
    // An option short of values falls through to the last branch.
    auto more = [&](int n) { return i + n < argc; };
    if (a == "--job" && more(2)) {
      const JobPlies job = ReadJobPlies(argv[i + 1], argv[i + 2]);
      i += 2;
      // Warnings name skipped lines and do not stop the run; only an error does.
      for (const std::string& w : job.warnings) std::fprintf(stderr, "%s\n", w.c_str());
      if (!job.ok()) {
        std::fprintf(stderr, "kpx-planview-demo: %s\n", job.error.c_str());
        return 1;
      }
      scene.plies = job.plies;
    } else if (a == "--tool" && more(1)) {
      auto set = std::make_unique<kpx::alignment::TargetSet>();
      const std::vector<std::string> lines = Lines(argv[++i]);
      const auto result = kpx::alignment::LoadToolDefinition(*set, lines);
      if (!result.loaded) {
        std::fprintf(stderr, "kpx-planview-demo: %s\n", result.refusal.c_str());
        return 1;
      }
      // Replaces the targets with unscanned ones, so --discrepancies works only after --tool.
      scene.targets = PlanTargets(*set);
      scene.tolerance = set->IndErrMax;
    } else if (a == "--layer" && more(1)) {
      scene.currentLayer = std::atoi(argv[++i]);
    } else if (a == "--pose" && more(2)) {
      const auto pose = ParseSystemOrientation(Lines(argv[i + 2]));
      if (!pose) {
        std::fprintf(stderr, "kpx-planview-demo: %s is no pose\n", argv[i + 2]);
        return 1;
      }
      // The field is cut with the plane of the scene as filled so far, so --job and --tool belong
      // before --pose.
      scene.projectors.push_back({argv[i + 1], FieldOfView(*pose, ScenePlane(scene))});
      i += 2;
    } else if (a == "--drawn" && more(1)) {
      const auto strokes = DrawnStrokesFromJson(Text(argv[++i]));
      if (!strokes) {
        std::fprintf(stderr, "kpx-planview-demo: %s is no drawn record\n", argv[i]);
        return 1;
      }
      scene.drawn = *strokes;
    } else if (a == "--size" && more(1)) {
      // A size without a height, such as 1200, changes the width and leaves the height as it was.
      std::sscanf(argv[++i], "%dx%d", &width, &height);
    } else if (a == "--zoom" && more(3)) {
      zoom = std::atof(argv[i + 1]), zoomX = std::atof(argv[i + 2]), zoomY = std::atof(argv[i + 3]);
      i += 3;
    } else if (a == "--discrepancies" && more(1)) {
      for (const std::string& line : Lines(argv[++i])) {
        std::istringstream fields(line);
        std::string name;
        PlanPoint d;
        // A line without a name and three numbers is skipped, and a name no target bears changes
        // nothing.
        if (!(fields >> name >> d.x >> d.y >> d.z)) continue;
        for (PlanTarget& t : scene.targets)
          if (t.name == name) t.state = TargetState::Found, t.hasDiscrepancy = true, t.discrepancy = d;
      }
    } else if (a == "--illustrate") {
      illustrate = true;
    } else {
      std::fprintf(stderr, "kpx-planview-demo: unknown or incomplete option %s\n%s", a.c_str(), kUsage);
      return 4;
    }
  }
  // Waits until all options are read, so it uses the final targets and tolerance wherever
  // --illustrate stood, and overwrites the states --discrepancies set.
  if (illustrate) Illustrate(scene);
  PlanView view;
  view.resize(width, height);
  view.setScene(scene);
  if (zoom != 1) view.setViewTransform(ZoomAbout(view.viewTransform(), {zoomX, zoomY}, zoom));
  // grab renders the widget without showing it. save takes the image format from the suffix of the
  // path and fails on one it does not know.
  if (!view.grab().toImage().save(QString::fromStdString(out))) {
    std::fprintf(stderr, "kpx-planview-demo: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
