// kpx-headsim's own options: the truth of a scene printed without a server.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kpx/headsim/simulated_head.h"

namespace kpx::integration {
namespace {

const std::filesystem::path kScenes = std::filesystem::path(__FILE__).parent_path() / "../../examples/scenes";

struct ToolRun {
  int exitStatus = -1;
  std::string output;  // standard output only
};

ToolRun Headsim(const std::string& arguments) {
  ToolRun r;
  const std::string line = "env -u KPX_HEAD_SCENE " + std::string(KPX_HEADSIM) + " " + arguments + " 2>/dev/null";
  std::FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.output.append(buffer, n);
  r.exitStatus = WEXITSTATUS(::pclose(p));
  return r;
}

std::string TruthOf(const headsim::Scene& scene) { return headsim::SimulatedHead(scene).TruthJson() + "\n"; }

TEST(KpxHeadsimOptions, TruthPrintsTheJsonOfTheTruthRequestAndEnds) {
  const std::string ring = (kScenes / "ring.json").string();
  ToolRun r = Headsim("--truth --scene " + ring);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.output, TruthOf(headsim::LoadSceneFile(ring)));
  r = Headsim("--truth");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.output, TruthOf(headsim::DefaultScene()));
}

TEST(KpxHeadsimOptions, TruthRefusesABadSceneOrArguments) {
  for (const char* arguments : {"--truth --scene /nonexistent.json", "--truth extra", "--truth --scene"}) {
    const ToolRun r = Headsim(arguments);
    EXPECT_EQ(r.exitStatus, 2) << arguments;
    EXPECT_EQ(r.output, "") << arguments;
  }
  const ToolRun help = Headsim("--help");
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.output.find("       kpx-headsim --truth [--scene FILE]\n"), std::string::npos) << help.output;
}

}  // namespace
}  // namespace kpx::integration
