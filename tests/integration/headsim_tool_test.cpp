// kpx-headsim's own options (the truth of a scene printed without a server),
// and kpxhead, which asks a served head from the shell.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kpx/headsim/simulated_head.h"
#include "kpx/hw/port_map.h"
#include "process_tools.h"

namespace kpx::integration {
namespace {

// Runs the command-line tools through a shell and compares their exit status and standard output
// with what the test expects. The expected truth text comes from a SimulatedHead built inside the
// test from the same scene, so tool and library must agree to the byte. The option tests need no
// served head; the last test starts a HeadProcess in a temporary directory and sends its requests
// to the socket that process reports.
const std::filesystem::path kScenes = std::filesystem::path(KPX_SOURCE_DIR) / "examples/scenes";

struct ToolRun {
  // Stays -1 when popen fails. WEXITSTATUS yields 0 to 255, so no expected status can match a run
  // that never started.
  int exitStatus = -1;
  std::string output;  // standard output only
};

ToolRun Run(const std::string& line) {
  ToolRun r;
  std::FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  // Reads to end of file before pclose, so a tool that prints more than the pipe holds is not left
  // blocked or cut off.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.output.append(buffer, n);
  r.exitStatus = WEXITSTATUS(::pclose(p));
  return r;
}

ToolRun Headsim(const std::string& arguments) {
  // KPX_HEAD_SCENE is unset so that a scene from the caller's environment cannot replace the
  // default one that a bare --truth is compared with.
  return Run("env -u KPX_HEAD_SCENE " + std::string(KPX_HEADSIM) + " " + arguments + " 2>/dev/null");
}

ToolRun Kpxhead(const std::string& arguments) { return Run(std::string(KPX_KPXHEAD) + " " + arguments + " 2>/dev/null"); }

std::string TruthOf(const headsim::Scene& scene) { return headsim::SimulatedHead(scene).TruthJson() + "\n"; }
// As kpx-headsim --truth prints it for a person: indented two places.
std::string IndentedTruthOf(const headsim::Scene& scene) {
  return nlohmann::json::parse(headsim::SimulatedHead(scene).TruthJson()).dump(2) + "\n";
}

TEST(KpxHeadsimOptions, TruthPrintsTheJsonOfTheTruthRequestAndEnds) {
  const std::string ring = (kScenes / "ring.json").string();
  ToolRun r = Headsim("--truth --scene " + ring);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.output, IndentedTruthOf(headsim::LoadSceneFile(ring)));
  EXPECT_NE(r.output.find("{\n  \""), std::string::npos) << "indented";
  r = Headsim("--truth");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.output, IndentedTruthOf(headsim::DefaultScene()));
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

TEST(Kpxhead, AsksAServedHeadForItsTruthAndItsDrawing) {
  char pattern[] = "/tmp/kpx-kpxhead-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  {
    HeadProcess head(root);
    ASSERT_TRUE(head.Ready());
    // Cuts the backend's prefix off without checking it: sim-socket:/tmp/a becomes /tmp/a, the
    // form kpxhead takes as its first argument.
    const std::string socket = head.Backend().substr(std::string("sim-socket:").size());

    ToolRun r = Kpxhead(socket + " truth");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output, TruthOf(headsim::DefaultScene()));

    r = Kpxhead(socket + " render " + root + "/drawn.png 4");
    EXPECT_EQ(r.exitStatus, 0);
    std::FILE* png = std::fopen((root + "/drawn.png").c_str(), "rb");
    ASSERT_NE(png, nullptr);
    unsigned char signature[8] = {};
    EXPECT_EQ(std::fread(signature, 1, 8, png), 8u);
    std::fclose(png);
    // The escape \x89 ends at P, which is no hex digit, so the literal holds exactly the eight
    // bytes read above.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(signature), 8), "\x89PNG\r\n\x1a\n");

    r = Kpxhead(socket + " drawn");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output, "{\"points\":[]}\n") << "nothing is drawn yet";

    // No server drives this head: nobody takes its layer request.
    EXPECT_EQ(Kpxhead(socket + " layer-request 0.1").exitStatus, 1);
    EXPECT_EQ(head.ReadPort(hw::kPortFocusCtl) & (1u << hw::kBitLayerReply), 1u << hw::kBitLayerReply);
    // Status 4 answers arguments that kpxhead turns down, here a word where a number belongs;
    // status 1 above came from a well-formed request that nobody took.
    EXPECT_EQ(Kpxhead(socket + " layer-request soon").exitStatus, 4);

    // The same request with 4 as its last argument succeeded above, so it is the 65 that is
    // refused.
    EXPECT_EQ(Kpxhead(socket + " render " + root + "/x.png 65").exitStatus, 4);
    EXPECT_EQ(Kpxhead(socket + " paint").exitStatus, 4);
  }
  EXPECT_EQ(Kpxhead(root + "/gone.sock truth").exitStatus, 1);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kpx::integration
