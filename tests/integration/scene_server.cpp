/*
 * Sets up a data root for one scene, runs a head and a server on it, and takes numbers out of
 * kpxcmd's replies. StartOnScene first runs the simulator once to write the linearity tables and
 * copies the calibration, then starts the head, and the server last, because the server is given
 * the head's socket. truth_ is loaded from the same scene file inside the test process, apart from
 * the head the server drives.
 */
#include "scene_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kpx/headsim/scene.h"

namespace kpx::integration {

namespace fs = std::filesystem;

double DistanceToSegment(const headsim::Vec3& p, const Segment& s) {
  const headsim::Vec3 d{s.b.x - s.a.x, s.b.y - s.a.y, s.b.z - s.a.z};
  const headsim::Vec3 w{p.x - s.a.x, p.y - s.a.y, p.z - s.a.z};
  const double len2 = d.x * d.x + d.y * d.y + d.z * d.z;
  // Position of the nearest point along the segment, from 0 at a to 1 at b. For a (0,0,0), b
  // (10,0,0) and p (13,4,0), 130/100 is clamped to 1 and the distance is hypot(3,4) = 5. A segment
  // of no length gives the distance to a.
  const double t = len2 > 0 ? std::clamp((w.x * d.x + w.y * d.y + w.z * d.z) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(w.x - t * d.x, w.y - t * d.y, w.z - t * d.z);
}

fs::path SceneServerTest::Examples() { return fs::path(KPX_SOURCE_DIR) / "examples"; }

void SceneServerTest::StartOnScene(const std::string& scene, const std::string& factoryCalibration) {
  const fs::path scenePath = fs::path(scene).is_absolute() ? fs::path(scene) : Examples() / "scenes" / scene;
  const fs::path factory = fs::path(factoryCalibration).is_absolute() ? fs::path(factoryCalibration)
                                                                      : Examples() / factoryCalibration;
  const std::string tables = std::string(KPX_HEADSIM) + " - --scene " + scenePath.string() +
                             " --write-linearity " + root_ + "/c/Galvodrivers >/dev/null";
  // A failed ASSERT leaves only this function; the calling test runs on unless it checks for fatal
  // failures.
  ASSERT_EQ(std::system(tables.c_str()), 0);
  fs::create_directories(root_ + "/c/DEZOD/Data");
  fs::copy_file(factory, root_ + "/c/DEZOD/Data/FactoryCalibration.dat",
                fs::copy_options::overwrite_existing);
  truth_ = std::make_unique<headsim::SimulatedHead>(headsim::LoadSceneFile(scenePath.string()));
  head_ = std::make_unique<HeadProcess>(root_, scenePath.string());
  ASSERT_TRUE(head_->Ready());
  StartServerOn(*head_);
}

void SceneServerTest::TearDown() {
  // The server is stopped while its head still runs; only then does the head go.
  ServerTest::TearDown();
  head_.reset();
}

std::string SceneServerTest::Body(const KpxcmdResult& r) {
  size_t at = 0;
  for (int i = 0; i < 3 && at != std::string::npos; ++i) at = r.output.find('\n', at) + 1;
  return at == std::string::npos ? "" : r.output.substr(at);
}

SceneServerTest::ScanAnswer SceneServerTest::ScanTargetFrom(size_t index, long x, long y) const {
  const KpxcmdResult r =
      Kpxcmd({"TARGET_SCAN_AUTO", std::to_string(index) + " " + std::to_string(x) + " " + std::to_string(y)});
  ScanAnswer a;
  // Both numbers must parse. With one alone x is set but found stays false.
  a.found = std::sscanf(Body(r).c_str(), "%d %d", &a.x, &a.y) == 2;
  a.output = r.output;
  return a;
}

int SceneServerTest::Result(const KpxcmdResult& r) {
  int refusal = 0, result = -99;
  const size_t first = r.output.find('\n');
  if (first == std::string::npos) return result;
  // Starts at the first newline, so the command's own line is skipped: "CMD\n0\n7" gives refusal 0
  // and result 7. Without a second number, result keeps -99.
  std::sscanf(r.output.c_str() + first, "\n%d\n%d", &refusal, &result);
  return result;
}

}  // namespace kpx::integration
