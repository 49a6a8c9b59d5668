// The files the target set is written into, byte for byte, and the rotated
// target list written and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kpx/alignment/targets.h"
#include "kpx/platform/fs.h"
#include "kpx/testsupport/files.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::alignment {
namespace {

using testsupport::ReadMappedFile;
using testsupport::WriteMappedFile;

// Three targets: a plain one, one never named or scanned, and target 3 as
// found by a scan and taken by an alignment.
TargetSet ExampleSet() {
  // Records not filled in here keep their defaults. targets[1] stays that way on purpose, so the
  // writers must print an unused record as zeros with an empty name instead of leaving it out.
  TargetSet set;
  set.count = 3;
  set.RmsErrMax = 0.05;
  set.IndErrMax = 0.1;
  set.DriftTol = 0.5;
  // This target has coordinates and a drift but valid stays 0 and its measured values stay zero,
  // so its line shows that unscanned targets are written too.
  TargetRecord& a = set.targets[0];
  a.name = "A";
  a.x = 1, a.y = 2, a.z = 3;
  a.searchratio = 1.0;
  a.drift = 7;
  // Index 2 becomes record number 3 in the files: records are numbered from 1 there, while the
  // array counts from 0.
  TargetRecord& t3 = set.targets[2];
  t3.name = "T3";
  t3.x = 12.5, t3.y = -4, t3.z = 0.25;
  t3.mx = 31012.0, t3.my = 40880.0;
  t3.gx = 31012, t3.gy = 40880;
  t3.valid = 1;
  t3.drift = 0;
  t3.searchratio = 1.5;
  return set;
}

// The spacing is part of the expectation. Record numbers fill two columns (" 1", but "600" without
// a blank), while the count simply follows two blanks, as the "  -1" further down shows.
// Coordinates and tolerances have six decimals, searchratio has one.
const std::string kExampleBlock =
    "Num Tgts RmsErrMax IndErrMax DriftTol\n"
    "  3       0.050000    0.100000    0.500000\n"
    "# valid x,y,z,mx,my,gx,gy drift searchratio name\n"
    " 1   0 1.000000 2.000000 3.000000 0.000000 0.000000 0 0 7 1.0 \"A\"\n"
    " 2   0 0.000000 0.000000 0.000000 0.000000 0.000000 0 0 0 0.0 \"\"\n"
    " 3   1 12.500000 -4.000000 0.250000 31012.000000 40880.000000 31012 40880 0 1.5 \"T3\"\n";

// Several tests write to the same paths, such as Data/job1, and one expects the directories to
// hold no files, so the tests rely on not seeing each other's output.
class TargetFiles : public testsupport::TempRoot {};

TEST_F(TargetFiles, CreateModeWritesTheBlockUnderTheBaseNameWithTgt) {
  ASSERT_TRUE(WriteTargetsFile(ExampleSet(), "c:/DEZOD/Data/job1", 1));
  EXPECT_EQ(ReadMappedFile("c:/DEZOD/Data/job1.tgt"), kExampleBlock);
  EXPECT_FALSE(platform::IsRegularFile("c:/DEZOD/Data/job1")) << "the name has .tgt appended";
}

TEST_F(TargetFiles, EveryOtherModeAppendsABlockAfterAnEmptyLine) {
  const std::string base = "c:/DEZOD/Data/job1";
  ASSERT_TRUE(WriteTargetsFile(ExampleSet(), base, 0));
  ASSERT_TRUE(WriteTargetsFile(ExampleSet(), base, 2));
  // The empty line comes before the block even when the append creates the file, so the text
  // starts with a newline.
  EXPECT_EQ(ReadMappedFile(base + ".tgt"), "\n" + kExampleBlock + "\n" + kExampleBlock);
  ASSERT_TRUE(WriteTargetsFile(ExampleSet(), base, 1));
  EXPECT_EQ(ReadMappedFile(base + ".tgt"), kExampleBlock) << "create mode starts afresh";
}

TEST_F(TargetFiles, AnEmptyBaseNameWritesTargetsDatInTheDebugDirectory) {
  ASSERT_TRUE(WriteTargetsFile(ExampleSet(), "", 1));
  EXPECT_EQ(ReadMappedFile("c:/DEZOD/Debug/targets.dat"), kExampleBlock);
  // Rules out that .tgt was appended to the empty name; this case has a fixed file name in another
  // directory.
  EXPECT_FALSE(platform::IsRegularFile("c:/DEZOD/Debug/.tgt"));
}

TEST_F(TargetFiles, AFileThatCannotBeOpenedIsSkipped) {
  EXPECT_FALSE(WriteTargetsFile(ExampleSet(), "c:/DEZOD/NoSuchFolder/job1", 1));
  // The writer reports the failure through its result and does not create the missing folder on
  // the way.
  EXPECT_FALSE(platform::IsDirectory("c:/DEZOD/NoSuchFolder"));
}

// A set filled in by hand with a count the array cannot hold writes the
// records it has and no more.
TEST_F(TargetFiles, RecordLinesStayWithinTheArray) {
  TargetSet set;
  // The array holds 600 records, so a loop that trusted this count would run 100 records past its
  // end.
  set.count = 700;
  ASSERT_TRUE(WriteTargetsFile(set, "c:/DEZOD/Data/big", 1));
  const std::string text = ReadMappedFile("c:/DEZOD/Data/big.tgt");
  // Three heading lines (titles, count with tolerances, column names) and one line for each of the
  // 600 records.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 600);
  // The newline in front ties the match to the start of a line, so 600 has to be the record
  // number. It belongs to targets[599], the last one.
  EXPECT_NE(text.find("\n600   0 "), std::string::npos);

  // A negative count is printed as it stands but gives no record lines; the three headings are
  // still written.
  set.count = -1;
  ASSERT_TRUE(WriteTargetsFile(set, "c:/DEZOD/Data/none", 1));
  EXPECT_EQ(ReadMappedFile("c:/DEZOD/Data/none.tgt"),
            "Num Tgts RmsErrMax IndErrMax DriftTol\n"
            "  -1       0.000000    0.000000    0.000000\n"
            "# valid x,y,z,mx,my,gx,gy drift searchratio name\n");
}

TEST_F(TargetFiles, CalibrationKindsWriteTheirFileUnderTheBaseDirectory) {
  // Unlike the .tgt block there is no count or tolerance line, "Valid" has a capital, and the
  // record lines start with # as well.
  const std::string lines =
      "# Valid x,y,z,mx,my,gx,gy drift searchratio name\n"
      "# 1 0 1.000000 2.000000 3.000000 0.000000 0.000000 0 0 7 1.0 \"A\"\n"
      "# 2 0 0.000000 0.000000 0.000000 0.000000 0.000000 0 0 0 0.0 \"\"\n"
      "# 3 1 12.500000 -4.000000 0.250000 31012.000000 40880.000000 31012 40880 0 1.5 \"T3\"\n";
  const struct {
    int kind;
    const char* file;
  } cases[] = {{3, "c:/DEZOD/DATA/targets-near.dat"},
               {4, "c:/DEZOD/DATA/targets-far.dat"},
               {5, "c:/DEZOD/DATA/targets-cal.dat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The old text is over 2000 characters, far longer than the four new lines. A writer that
    // overwrote without truncating would leave its tail behind and fail the comparison.
    WriteMappedFile(c.file, "an older file, longer than the new one " + std::string(2000, 'x'));
    ASSERT_TRUE(WriteCalibrationTargetFile(ExampleSet(), c.kind));
    EXPECT_EQ(ReadMappedFile(c.file), lines) << "always from scratch";
  }
  // DATA/ is the Data directory the other files live in.
  EXPECT_EQ(ReadMappedFile("c:/DEZOD/Data/targets-cal.dat"), lines);
}

TEST_F(TargetFiles, OtherCalibrationKindsWriteNothing) {
  // The values next to the accepted range 3 to 5 on both sides, with zero and a negative one.
  for (int kind : {-1, 0, 1, 2, 6}) {
    EXPECT_FALSE(WriteCalibrationTargetFile(ExampleSet(), kind)) << kind;
  }
  EXPECT_EQ(platform::FindFiles("c:/DEZOD/Data/", "*.*"), std::vector<std::string>{});
  EXPECT_EQ(platform::FindFiles("c:/DEZOD/", "*.*"), std::vector<std::string>{});
}

// p' = (y, -z, x): a turn that shows a transposed or row-swapped product.
const Matrix3 kTurn = {{{0, 1, 0}, {0, 0, -1}, {1, 0, 0}}};

TEST_F(TargetFiles, RotatedListHoldsTheValidTargetsOfTheWorkingListTurned) {
  TargetSet set = ExampleSet();
  // Now targets 0 and 2 are valid and target 1 is not, so the working list below names one target
  // that has to be dropped.
  set.targets[0].valid = 1;
  set.targets[0].gx = 100, set.targets[0].gy = 200;
  // The order is descending to show that the output follows the list and not the array. 600 and -1
  // lie just outside the array and must be skipped without being used as an index.
  const std::vector<int> working = {2, 1, 0, 600, -1};
  const std::vector<RotatedTarget> written = WriteRotatedTargetList(set, working, kTurn);
  // Target 2 at (12.5, -4, 0.25) turns into (-4, -0.25, 12.5) and target 0 at (1, 2, 3) into (2,
  // -3, 1). The galvo steps gx and gy pass through unturned.
  EXPECT_EQ(ReadMappedFile("c:/DEZOD/Data/Targets.dat"),
            "-4.000000000000 -0.250000000000 12.500000000000 31012 40880\n"
            "2.000000000000 -3.000000000000 1.000000000000 100 200\n");
  ASSERT_EQ(written.size(), 2u);
  // Exact comparison works because these values are binary fractions and kTurn only swaps and
  // negates them.
  EXPECT_EQ(written[0].x, -4.0L);
  EXPECT_EQ(written[0].y, -0.25L);
  EXPECT_EQ(written[0].z, 12.5L);
  EXPECT_EQ(written[1].gx, 100);
}

TEST_F(TargetFiles, RotatedListReadsBackWhatWasWritten) {
  TargetSet set;
  set.count = 2;
  for (int i = 0; i < 2; ++i) {
    TargetRecord& t = set.targets[static_cast<size_t>(i)];
    // Thirds and sevenths have no finite decimal form, so the file's twelve decimals must round
    // them. That rounding is at most 5e-13, which is why 1e-12 is enough below.
    t.x = 1.0 / 3 + i, t.y = -2.0 / 7, t.z = 1234.5678901234;
    // 65535 is the largest unsigned 16-bit value; read back through a signed 16-bit type it would
    // turn into -1.
    t.gx = 30000 + i, t.gy = 65535;
    t.valid = 1;
  }
  const Matrix3 m = {{{0.6, -0.8, 0}, {0.8, 0.6, 0}, {0, 0, 1}}};
  const std::vector<RotatedTarget> written = WriteRotatedTargetList(set, ValidTargets(set), m);
  const std::vector<RotatedTarget> read = ReadRotatedTargetList();
  ASSERT_EQ(read.size(), written.size());
  ASSERT_EQ(read.size(), 2u);
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(read[i].x), static_cast<double>(written[i].x), 1e-12);
    EXPECT_NEAR(static_cast<double>(read[i].y), static_cast<double>(written[i].y), 1e-12);
    EXPECT_NEAR(static_cast<double>(read[i].z), static_cast<double>(written[i].z), 1e-12);
    EXPECT_EQ(read[i].gx, written[i].gx);
    EXPECT_EQ(read[i].gy, 65535);
  }
  // Worked out from the inputs, so an error shared by writer and reader shows too: x = 4/3 and y =
  // -2/7 give 0.6 * 4/3 + 0.8 * 2/7, about 1.0286.
  EXPECT_NEAR(static_cast<double>(read[1].x), 0.6 * (4.0 / 3) + 0.8 * (2.0 / 7), 1e-12);
}

// A bad line ends the list instead of being skipped: "6 7 8 9" leaves one entry although a whole
// line follows it. A last line without a newline still counts.
TEST_F(TargetFiles, RotatedListReaderStopsAtTheFirstLineWithoutFiveFiniteValues) {
  const struct {
    const char* text;
    size_t entries;
  } cases[] = {
      {"", 0},
      {"1 2 3 4 5\n6 7 8 9 10\n", 2},
      {"1 2 3 4 5\n6 7 8 9\n11 12 13 14 15\n", 1},
      {"1 2 3 4 5\n\n11 12 13 14 15\n", 1},
      {"1 2 3 4 5\nend\n11 12 13 14 15\n", 1},
      {"1 2 3 4 5", 1},
      // Numbers that are no coordinates: not finite, or beyond a double.
      {"1 2 3 4 5\nnan 7 8 9 10\n11 12 13 14 15\n", 1},
      {"1 2 3 4 5\n6 -inf 8 9 10\n", 1},
      {"1 2 3 4 5\n6 7 1e400 9 10\n", 1},
      {"1.5 -2 3e2 4 5 and more\r\n", 1},  // the last: read back below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteMappedFile("c:/DEZOD/Data/Targets.dat", c.text);
    EXPECT_EQ(ReadRotatedTargetList().size(), c.entries);
  }
  // The file still holds the last case of the loop, so a case added to the table has to go before
  // that one.
  const std::vector<RotatedTarget> read = ReadRotatedTargetList();
  EXPECT_EQ(read[0].z, 300.0L);
  // The fifth value ends at the blank; the words and the carriage return after it do not spoil the
  // line.
  EXPECT_EQ(read[0].gy, 5);

  // A missing file reads as an empty list, the same as an empty file.
  platform::RemoveFile("c:/DEZOD/Data/Targets.dat");
  EXPECT_TRUE(ReadRotatedTargetList().empty());
}

}  // namespace
}  // namespace kpx::alignment
