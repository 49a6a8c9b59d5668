// The display-list pair of a small job, checked line by line against the
// pair that golden/make_golden.py works out on its own (ideal head at
// (50, 30, 150), identity linearity, KPX1 dynamics, Adap 0, ConnectText 1).
#include <filesystem>

#include "chain_fixture.h"
#include "kpx/projection/display_list.h"

namespace kpx::projection {
namespace {

const std::filesystem::path kGolden = std::filesystem::path(KPX_GOLDEN_DIR);

// A file that can't be opened gives an empty list, not an error; the check for an empty expected
// list in ExpectSameLines turns that into a failure.
std::vector<std::string> GoldenLines(const char* name) {
  std::ifstream in(kGolden / name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ExpectSameLines(const std::vector<std::string>& actual,
                     const std::vector<std::string>& expected, const char* name) {
  // These two checks end the helper early: the first catches a missing golden file, the second
  // keeps the index below in range for both lists. They don't end the calling test, which still
  // compares its other file.
  ASSERT_FALSE(expected.empty()) << name;
  ASSERT_EQ(actual.size(), expected.size()) << name;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(actual[i], expected[i]) << name << " line " << i + 1;
}

using GoldenTest = ChainTest;

TEST_F(GoldenTest, SmallJobMatchesWorkedOutPair) {
  WriteFile(DataFile(paths::kDisplayList), ReadFile((kGolden / "cad_points.dat").string()));
  ChainRun run(env_, state_);
  BuildFromPointList(false, CoordinateMatrix{}, run);
  ExpectSameLines(ReadLines(DataFile(paths::kProjectionData)), GoldenLines("Projectiondata.dat"),
                  "Projectiondata.dat");
  ExpectSameLines(ReadLines(DataFile(paths::kProjectionText)), GoldenLines("Projectiondata.txt"),
                  "Projectiondata.txt");
}

TEST_F(GoldenTest, LoadedWordsHoldTheFilesPoints) {
  WriteFile(DataFile(paths::kDisplayList), ReadFile((kGolden / "cad_points.dat").string()));
  ChainRun run(env_, state_);
  BuildFromPointList(false, CoordinateMatrix{}, run);
  const std::vector<uint16_t> words =
      LoadDisplayListWords(DirectDisplayListPaths(), {50, false, true});
  const std::vector<std::string> p = GoldenLines("Projectiondata.dat");
  const std::vector<std::string> t = GoldenLines("Projectiondata.txt");
  // Five header words come first, then four words per point. The first line of a golden file is
  // its header, hence the -1: files of 3 and 2 lines would give 5 + 4 * (2 + 1) = 17 words.
  ASSERT_EQ(words.size(), 5 + 4 * (p.size() - 1 + t.size() - 1));
  EXPECT_EQ(words[0], p.size() - 1);
  EXPECT_EQ(words[3], t.size() - 1);
  // w runs on from the first list into the second, so the text points must follow the projection
  // points without a gap.
  size_t w = 5;
  for (const auto* lines : {&p, &t})
    for (size_t i = 1; i < lines->size(); ++i, w += 4) {
      char text[64];
      // The fourth value is padded to four places, so 7 must stand in the file as three blanks and
      // a 7.
      std::snprintf(text, sizeof text, "%d,%d,%d,%4d", words[w], words[w + 1], words[w + 2],
                    words[w + 3]);
      EXPECT_EQ(text, (*lines)[i]);
    }
}

TEST_F(GoldenTest, BadLinesAreSkippedAndListStaysWellFormed) {
  std::string text = ReadFile((kGolden / "cad_points.dat").string());
  // The first added line has too few fields, the second a coordinate that is no number, and the
  // third lies at z 151, above the head at 150. The golden result must come out as if they were
  // absent.
  text.insert(text.find("2, 90"), "7, 1, 2\n8, 1, nan, 0, 0,0,1, ,p\n9, 50, 30, 151, 0,0,1, ,p\n");
  WriteFile(DataFile(paths::kDisplayList), text);
  ChainRun run(env_, state_);
  BuildFromPointList(false, CoordinateMatrix{}, run);
  ExpectSameLines(ReadLines(DataFile(paths::kProjectionData)), GoldenLines("Projectiondata.dat"),
                  "Projectiondata.dat");
  const std::string log = MainLog();
  EXPECT_NE(log.find("DisplayList.dat line 2 skipped"), std::string::npos);
  EXPECT_NE(log.find("DisplayList.dat line 3 skipped"), std::string::npos);
  EXPECT_NE(log.find("DisplayList.dat line 4 skipped: point not in front of the projector"),
            std::string::npos);
}

}  // namespace
}  // namespace kpx::projection
