/*
 * Checks how scene text in JSON becomes a Scene. Good input, from a string through ParseScene or
 * from a file through LoadSceneFile, must give the expected values, with defaults for what it
 * omits. Bad input must throw a SceneError that tells which field is wrong. The rejections are
 * tables of cases run by parameterised tests, each case built to break one rule so that the error
 * can be traced to it. KPX_DEFAULT_SCENE_PATH and KPX_SCENES_DIR must be defined when this is
 * compiled.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "kpx/headsim/scene.h"

namespace kpx::headsim {
namespace {

// The built-in text and the example file must agree to the byte, so a change to one, even of white
// space, has to be made in the other. A file that cannot be opened leaves the text empty and fails
// the comparison.
TEST(SceneTest, BuiltInDefaultIsTheExampleFile) {
  std::ifstream in(KPX_DEFAULT_SCENE_PATH);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), DefaultSceneText());
  const Scene s = LoadSceneFile(KPX_DEFAULT_SCENE_PATH);
  EXPECT_EQ(s.targets.size(), 8u);
  EXPECT_EQ(s.surfaces.size(), 1u);
  EXPECT_NEAR(s.projector.position.z, 150.0, 1e-12);
  EXPECT_FALSE(s.holes.empty());
  EXPECT_FALSE(s.lines.empty());
  EXPECT_FALSE(s.edges.empty());
  EXPECT_FALSE(s.patches.empty());
  EXPECT_EQ(s.controller.versionMajor, 16);
  EXPECT_EQ(s.controller.versionMinor, 1);
  EXPECT_EQ(s.galvo.lagSamples, 6.0);
  EXPECT_EQ(s.detector.samplePeriodUs, 118.0);
}

// Every example scene loads, and its detector is paced with the lag its
// period gives: the samples that pass in the galvos' 650 us.
class ExampleSceneTest : public ::testing::TestWithParam<const char*> {};

// The period must be above zero before it is used as a divisor, so that check is an ASSERT, which
// ends the test. For the default scene's 118 us, 650 / 118 is 5.51, which rounds up to a lag of 6
// samples.
TEST_P(ExampleSceneTest, LoadsPacedWithTheLagOfItsSamplePeriod) {
  const Scene s = LoadSceneFile(std::string(KPX_SCENES_DIR) + "/" + GetParam());
  EXPECT_EQ(s.surfaces.size(), 1u);
  EXPECT_GE(s.targets.size(), 8u);
  ASSERT_GT(s.detector.samplePeriodUs, 0);
  EXPECT_EQ(s.galvo.lagSamples, std::ceil(650 / s.detector.samplePeriodUs));
}

// A new example scene is tested only once it is listed here.
INSTANTIATE_TEST_SUITE_P(Files, ExampleSceneTest,
                         ::testing::Values("default.json", "ring.json", "blind_spot.json", "scan_faults.json", "wall.json",
                                           "ceiling.json"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the extension is cut off: "scan_faults.json" becomes
                           // "scan_faults". The stems must also differ from each other.
                           const std::string file = info.param;
                           return file.substr(0, file.find('.'));
                         });

// The text gives only the system type, and the mirror spacing and offset must follow from it. The
// driver and the faults are left out to check their defaults; the empty target list stays because
// the field is required.
TEST(SceneTest, SystemTypeChoosesTheMirrorGeometry) {
  const Scene s = ParseScene(
      R"({"projector": {"system_type": "KPX2", "position": [0, 0, 100], "omega": 0, "phi": 0, "kappa": 0},
          "targets": []})");
  EXPECT_DOUBLE_EQ(s.projector.mirrorSpacing, 0.203);
  EXPECT_DOUBLE_EQ(s.projector.mirrorOffset1, 0.02);
  EXPECT_EQ(s.driver, DriverName::kKpxdio);
  EXPECT_EQ(s.faults.stuckLimit, StuckLimit::kNone);
}

// One scene text that must be refused. The name becomes part of the test's name, so it is kept to
// letters, digits and underscores.
struct BadScene {
  const char* name;
  const char* text;
  // Matched as a part of the message, so the wording around it may change. Where the text as a
  // whole is at fault and there is no field to name, it holds a phrase of the message instead.
  const char* field;  // the message must name it
};

class BadSceneTest : public ::testing::TestWithParam<BadScene> {};

// Only a SceneError is caught; an exception of another type escapes and fails the test.
TEST_P(BadSceneTest, IsRejectedNamingTheField) {
  try {
    ParseScene(GetParam().text);
    // FAIL() records the failure and returns from the test, so accepted text never reaches the
    // check in the handler.
    FAIL() << "accepted";
  } catch (const SceneError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().field), std::string::npos) << e.what();
  }
}

// A valid projector, so that the fault lies in what a case adds after it. It is a macro because
// the compiler joins only neighbouring string literals, which a variable could not take part in.
#define PROJ R"("projector": {"position": [0, 0, 100], "omega": 0, "phi": 0, "kappa": 0})"
// Several cases sit right at a limit: an inner diameter equal to the outer one, or a focus
// position of 101 with 100 steps of travel. In "target_diameter" the first target is good and the
// second bad, so the message must count from zero and say targets[1]. In "surface_edges" the two
// edges are parallel and span no area. In "linearity" the first column rises from 1 to 3 while the
// second falls from 2 to 1.
INSTANTIATE_TEST_SUITE_P(
    Fields, BadSceneTest,
    ::testing::Values(
        BadScene{"not_json", "{ \"projector\": ", "not valid JSON"},
        BadScene{"number_beyond_a_double", R"({"projector": {"position": [0, 0, -1e4001]}})",
                 "not valid JSON"},
        BadScene{"not_object", "[1, 2]", "JSON object"},
        BadScene{"no_projector", R"({"targets": []})", "projector"},
        BadScene{"no_targets", "{" PROJ "}", "targets"},
        BadScene{"short_position",
                 R"({"projector": {"position": [0, 0], "omega": 0, "phi": 0, "kappa": 0}, "targets": []})",
                 "projector.position"},
        BadScene{"no_kappa", R"({"projector": {"position": [0, 0, 1], "omega": 0, "phi": 0}, "targets": []})",
                 "projector.kappa"},
        BadScene{"text_omega",
                 R"({"projector": {"position": [0, 0, 1], "omega": "x", "phi": 0, "kappa": 0}, "targets": []})",
                 "projector.omega"},
        BadScene{"system_type", R"({"projector": {"position": [0, 0, 1], "omega": 0, "phi": 0, "kappa": 0,
                 "system_type": "KPX3"}, "targets": []})", "projector.system_type"},
        BadScene{"target_diameter", "{" PROJ R"(, "targets": [{"centre": [0, 0, 0], "normal": [0, 0, 1],
                 "diameter": 0.5}, {"centre": [1, 0, 0], "normal": [0, 0, 1], "diameter": -1}]})",
                 "targets[1].diameter"},
        BadScene{"target_normal", "{" PROJ R"(, "targets": [{"centre": [0, 0, 0], "normal": [0, 0, 0],
                 "diameter": 0.5}]})", "targets[0].normal"},
        BadScene{"target_inner", "{" PROJ R"(, "targets": [{"centre": [0, 0, 0], "normal": [0, 0, 1],
                 "diameter": 0.5, "inner_diameter": 0.5}]})", "targets[0].inner_diameter"},
        BadScene{"surface_edges", "{" PROJ R"(, "targets": [], "surfaces": [{"corner": [0, 0, 0],
                 "edge_u": [1, 0, 0], "edge_v": [2, 0, 0]}]})", "surfaces[0].edge_v"},
        BadScene{"reflectivity", "{" PROJ R"(, "targets": [], "surfaces": [{"corner": [0, 0, 0],
                 "edge_u": [1, 0, 0], "edge_v": [0, 1, 0], "reflectivity": 2}]})", "surfaces[0].reflectivity"},
        BadScene{"hole", "{" PROJ R"(, "targets": [], "features": {"holes": [{"centre": [0, 0, 0]}]}})",
                 "features.holes[0].diameter"},
        BadScene{"line_width", "{" PROJ R"(, "targets": [], "features": {"lines": [{"from": [0, 0, 0],
                 "to": [1, 0, 0], "width": 0}]}})", "features.lines[0].width"},
        BadScene{"driver", "{" PROJ R"(, "targets": [], "driver": "lpt"})", "driver"},
        BadScene{"version", "{" PROJ R"(, "targets": [], "controller": {"version": [16, 300]}})",
                 "controller.version"},
        BadScene{"focus", "{" PROJ R"(, "targets": [], "focus": {"travel_steps": 100, "position": 101}})",
                 "focus.position"},
        BadScene{"travel", "{" PROJ R"(, "targets": [], "focus": {"travel_steps": 1e300}})",
                 "focus.travel_steps"},
        BadScene{"seed", "{" PROJ R"(, "targets": [], "detector": {"seed": 1.5}})", "detector.seed"},
        BadScene{"stuck", "{" PROJ R"(, "targets": [], "faults": {"stuck_limit": "sideways"}})",
                 "faults.stuck_limit"},
        BadScene{"fault_flag", "{" PROJ R"(, "targets": [], "faults": {"silent_controller": 1}})",
                 "faults.silent_controller"},
        BadScene{"linearity", "{" PROJ R"(, "targets": [], "galvo": {"linearity_x": {"table": [[1, 2], [3, 1]]}}})",
                 "galvo.linearity_x.table"},
        BadScene{"lag", "{" PROJ R"(, "targets": [], "galvo": {"lag_samples": -1}})", "galvo.lag_samples"},
        BadScene{"sample_period", "{" PROJ R"(, "targets": [], "detector": {"sample_period_us": -1}})",
                 "detector.sample_period_us"},
        BadScene{"sample_period_huge", "{" PROJ R"(, "targets": [], "detector": {"sample_period_us": 2e6}})",
                 "detector.sample_period_us"},
        BadScene{"specular_cone", "{" PROJ R"(, "targets": [], "surfaces": [{"corner": [0, 0, 0],
                 "edge_u": [1, 0, 0], "edge_v": [0, 1, 0], "specular_cone_deg": 91}]})",
                 "surfaces[0].specular_cone_deg"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef PROJ

// The first patch is a skewed quadrilateral whose four x values all differ, so corners stored in
// another order would show.
TEST(SceneTest, PatchKeepsItsCornersInOrder) {
  const Scene s = ParseScene(R"({"projector": {"position": [0, 0, 100], "omega": 0, "phi": 0, "kappa": 0},
      "targets": [], "features": {"patches": [
        {"corners": [[0, 0, 0], [4, 0, 0], [5, 3, 0], [1, 2, 0]]},
        {"corners": [[0, 0, 1], [0, 4, 1], [4, 4, 1], [4, 0, 1]], "reflectivity": 0.95}]}})");
  // Ends the test if a patch is missing, as the lines below index both.
  ASSERT_EQ(s.patches.size(), 2u);
  const Vec3 expected[] = {{0, 0, 0}, {4, 0, 0}, {5, 3, 0}, {1, 2, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s.patches[0].corners[i].x, expected[i].x) << i;
    EXPECT_EQ(s.patches[0].corners[i].y, expected[i].y) << i;
  }
  EXPECT_EQ(s.patches[0].reflectivity, 0.25);  // a dark ply unless told
  EXPECT_EQ(s.patches[1].reflectivity, 0.95);
  EXPECT_EQ(s.patches[1].corners[3].z, 1);     // clockwise is as good
}

// One patch that must be refused, as JSON text to be placed in a scene.
struct BadPatch {
  const char* name;
  const char* patch;
  // The whole message, compared exactly, unlike the part that BadScene holds. A change of wording
  // in the reader has to be repeated here.
  const char* message;
};

class BadPatchTest : public ::testing::TestWithParam<BadPatch> {};

// The patch under test goes in second, after a good unit square, which is why the messages name
// patches[1]. The text added after it closes the patch list, the features and the scene, so a case
// supplies just its own object.
TEST_P(BadPatchTest, IsRejectedWithItsReason) {
  const std::string text = R"({"projector": {"position": [0, 0, 100], "omega": 0, "phi": 0, "kappa": 0},
      "targets": [], "features": {"patches": [{"corners": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]}, )" +
                           std::string(GetParam().patch) + "]}}";
  try {
    ParseScene(text);
    FAIL() << "accepted";
  } catch (const SceneError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// The shape cases also fix the order of the checks. Four corners on a line make no convex outline
// either, yet must be reported as a line, so that check has to come before the one for order.
// "bent" lifts one corner 0.1 out of the plane of the others. "crossed" has two sides that cut
// each other, "dented" turns inward at (1, 1), and "repeated_corner" has a side of no length;
// these three share one message.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPatchTest,
    ::testing::Values(
        BadPatch{"no_corners", R"({"reflectivity": 0.2})", "scene field 'features.patches[1].corners': missing"},
        BadPatch{"three_corners", R"({"corners": [[0, 0, 0], [1, 0, 0], [1, 1, 0]]})",
                 "scene field 'features.patches[1].corners': expected 4 corners, each an array of 3 numbers"},
        BadPatch{"flat_corner", R"({"corners": [[0, 0, 0], [1, 0, 0], [1, 1], [0, 1, 0]]})",
                 "scene field 'features.patches[1].corners': expected 4 corners, each an array of 3 numbers"},
        BadPatch{"a_line", R"({"corners": [[0, 0, 0], [1, 0, 0], [2, 0, 0], [3, 0, 0]]})",
                 "scene field 'features.patches[1].corners': the corners must span a quadrilateral, not a line or a point"},
        BadPatch{"bent", R"({"corners": [[0, 0, 0], [1, 0, 0], [1, 1, 0.1], [0, 1, 0]]})",
                 "scene field 'features.patches[1].corners': the corners must lie in one plane"},
        BadPatch{"crossed", R"({"corners": [[0, 0, 0], [4, 0, 0], [0, 2, 0], [3, 3, 0]]})",
                 "scene field 'features.patches[1].corners': the corners must go in order round a convex quadrilateral"},
        BadPatch{"dented", R"({"corners": [[0, 0, 0], [4, 0, 0], [1, 1, 0], [0, 4, 0]]})",
                 "scene field 'features.patches[1].corners': the corners must go in order round a convex quadrilateral"},
        BadPatch{"repeated_corner", R"({"corners": [[0, 0, 0], [1, 0, 0], [1, 0, 0], [0, 1, 0]]})",
                 "scene field 'features.patches[1].corners': the corners must go in order round a convex quadrilateral"},
        BadPatch{"reflectivity", R"({"corners": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], "reflectivity": 1.5})",
                 "scene field 'features.patches[1].reflectivity': expected a value from 0 to 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be read gives the same exception type as bad content, so a caller needs just
// one handler for both.
TEST(SceneTest, MissingFileIsAnError) {
  EXPECT_THROW(LoadSceneFile("/nonexistent/scene.json"), SceneError);
}

}  // namespace
}  // namespace kpx::headsim
