// Tool files: what the examples ship loads; a damaged file is refused with
// the line that is wrong, and nothing half-loaded comes back.
#include <gtest/gtest.h>

#include <filesystem>

#include "kpx/station/tool.h"

namespace kpx::station {
namespace {

// Loads shipped tool files from disk, then hands short texts straight to the parser, so refusals
// are tested without temporary files. Both paths return a ToolLoad: ok must be asserted before the
// tool is used, and on a refusal error carries the reason while the tool's set stays empty.
TEST(ToolFile, TheExampleToolsLoadWithTheirTargetsAndTolerances) {
  const ToolLoad load = ReadToolFile(std::string(KPX_SOURCE_DIR) + "/examples/scenes/default.tool");
  ASSERT_TRUE(load.ok) << load.error;
  const Tool& tool = load.tool;
  ASSERT_EQ(tool.count(), 8);
  EXPECT_EQ(tool.target(0).name, "T1");
  EXPECT_DOUBLE_EQ(tool.target(3).x, 97.0);
  EXPECT_DOUBLE_EQ(tool.target(3).z, 3.05);
  EXPECT_DOUBLE_EQ(tool.set->RmsErrMax, 0.005);
  EXPECT_DOUBLE_EQ(tool.set->DriftTol, 0.05);
  // One header line, then a name line and a number line for each of the 8 targets: 1 + 2 * 8 = 17.
  EXPECT_EQ(tool.lines.size(), 17u);  // sent to PARM_SET_TOOL as they stand
  for (const char* other : {"wall.tool", "ceiling.tool", "ring.tool", "awkward.tool"})
    EXPECT_TRUE(ReadToolFile(std::string(KPX_SOURCE_DIR) + "/examples/scenes/" + other).ok) << other;
}

struct BadTool {
  const char* what;
  const char* text;
  // A fragment the error must contain; where it is tool.tool, the name passed to the parser, the
  // case checks just that the error names the file.
  const char* says;
};

// A count of 2 needs 1 + 2 * 2 = 5 lines and a count of 1 needs 3.
const BadTool kBadTools[] = {
    {"header without numbers", "two targets\nT1\n1 2 3 1 0 0\n", "tool.tool"},
    {"no targets", "0 0.005 0.005 0.05\n", "no targets"},
    {"ends early", "2 0.005 0.005 0.05\nT1\n1 2 3 1 0 0\n", "need 5 lines"},
    {"runs on", "1 0.005 0.005 0.05\nT1\n1 2 3 1 0 0\nT2\n", "need 3 lines"},
    {"target line short", "1 0.005 0.005 0.05\nT1\n1 2 3\n", "tool.tool"},
    {"not a number", "1 0.005 0.005 0.05\nT1\n1 x 3 1 0 0\n", "tool.tool"},
    {"empty name", "1 0.005 0.005 0.05\n\n1 2 3 1 0 0\n", "line 2"},
    {"name ends the file", "1 0.005 0.005 0.05\nEOD1\n1 2 3 1 0 0\n", "EOD"},
};

class BadToolFile : public ::testing::TestWithParam<BadTool> {};

TEST_P(BadToolFile, IsRefusedNamingWhatIsWrong) {
  const ToolLoad load = ParseToolText(GetParam().text, "tool.tool");
  EXPECT_FALSE(load.ok);
  EXPECT_FALSE(load.tool.set);
  EXPECT_NE(load.error.find(GetParam().says), std::string::npos) << load.error;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadToolFile, ::testing::ValuesIn(kBadTools));

TEST(ToolFile, AMissingFileSaysSo) {
  const ToolLoad load = ReadToolFile("/nonexistent/x.tool");
  EXPECT_FALSE(load.ok);
  EXPECT_NE(load.error.find("cannot be read"), std::string::npos);
}

TEST(ToolFile, WindowsLineEndsAreRead) {
  const ToolLoad load = ParseToolText("1 0.005 0.005 0.05\r\nT1\r\n1 2 3 1 0 0\r\n", "t");
  ASSERT_TRUE(load.ok) << load.error;
  // A carriage return left on the line would make this name T1 plus one character.
  EXPECT_EQ(load.tool.target(0).name, "T1");
}

}  // namespace
}  // namespace kpx::station
