/*
 * Checks the reading of point files in two layers. ParseCadPointLine sorts a single line into a
 * point or one kind of error, and ReadCadPoints and ReadLayerPoints apply that to files and fill
 * the shared point table. A bad line costs only itself: it is logged with file name and line
 * number, and reading goes on. After the last point the table carries an end record, which the
 * returned count leaves out.
 */
#include "kpx/projection/cad_points.h"

#include "chain_fixture.h"

namespace kpx::projection {
namespace {

// withVector says whether three numbers for the normal stand between the coordinates and the mark.
struct LineCase {
  const char* line;
  bool withVector;
  CadLineError error;
};

class CadLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CadLineTest, ClassifiesLine) {
  CadPoint p;
  EXPECT_EQ(ParseCadPointLine(GetParam().line, GetParam().withVector, p), GetParam().error)
      << GetParam().line;
}

// The same text can be right in one form and wrong in the other: "1, 1.5, 2, 3,*,p" is complete
// without a normal and short of fields with one. nan and inf do read as numbers and are refused
// afterwards as not finite, while an id too large for an int counts as not a number.
INSTANTIATE_TEST_SUITE_P(
    Lines, CadLineTest,
    ::testing::Values(LineCase{"1, 1.5, 2, 3, 0, 0, 1,*,p", true, CadLineError::kNone},
                      LineCase{"1, 1.5, 2, 3,*,p", false, CadLineError::kNone},
                      LineCase{"1, 1.5, 2, 3,*,p", true, CadLineError::kMissingField},
                      LineCase{"1, 1.5, 2, 3, 0, 0, 1,*", true, CadLineError::kMissingField},
                      LineCase{"1, 1.5, 2", false, CadLineError::kMissingField},
                      LineCase{"", false, CadLineError::kMissingField},
                      LineCase{"a, 1.5, 2, 3,*,p", false, CadLineError::kNotANumber},
                      LineCase{"1, 1.5x, 2, 3,*,p", false, CadLineError::kNotANumber},
                      LineCase{"1, , 2, 3,*,p", false, CadLineError::kNotANumber},
                      LineCase{"1, nan, 2, 3,*,p", false, CadLineError::kNotFinite},
                      LineCase{"1, 1, inf, 3,*,p", false, CadLineError::kNotFinite},
                      LineCase{"1, 1, 2, 3, 0, -infinity, 1,*,p", true, CadLineError::kNotFinite},
                      LineCase{"99999999999, 1, 2, 3,*,p", false, CadLineError::kNotANumber}));

// A C string would end at the zero byte and leave a line that parses.
TEST(CadLine, ZeroByteIsNeverCutAway) {
  CadPoint p;
  // The explicit length keeps the zero byte in the string; built from the literal alone, it would
  // end there. The first one has 16 characters, the zero and four more, 21 in all.
  for (const std::string& line : {std::string("1, 1.5, 2, 3,*,p\0junk", 21),
                                 std::string("1, 1.5\0, 2, 3,*,p", 18)})
    EXPECT_EQ(ParseCadPointLine(line, false, p), CadLineError::kZeroByte);
}

TEST(CadLine, ReadsFieldsOfFullLine) {
  CadPoint p;
  // Blanks before a number, a sign and an exponent are all accepted, so 3e1 reads as 30.
  ASSERT_EQ(ParseCadPointLine("  7,  1.25,-2.5 ,3e1, 0.5,0,-1,#x,text", true, p),
            CadLineError::kNone);
  EXPECT_EQ(p.id, 7);
  EXPECT_DOUBLE_EQ(p.x, 1.25);
  EXPECT_DOUBLE_EQ(p.y, -2.5);
  EXPECT_DOUBLE_EQ(p.z, 30);
  EXPECT_DOUBLE_EQ(p.vx, 0.5);
  EXPECT_DOUBLE_EQ(p.vz, -1);
  EXPECT_EQ(p.mark, '#');  // first character of the field
  EXPECT_EQ(p.kind, 't');
}

TEST(CadLine, TurnsPointAndNormalByMatrix) {
  CadPoint p;
  p.x = 1, p.y = 2, p.z = 3, p.vx = 0, p.vy = 0, p.vz = 1;
  // A quarter turn about z: x' = -y, y' = x.
  CoordinateMatrix quarter;
  // The first index is the row, so t[0][1] is the share of the old y in the new x: (1, 2, 3)
  // becomes (-2, 1, 3). The normal along z stays as it was.
  quarter.t[0][0] = 0, quarter.t[0][1] = -1, quarter.t[1][0] = 1, quarter.t[1][1] = 0;
  TurnPoint(quarter, p);
  EXPECT_DOUBLE_EQ(p.x, -2);
  EXPECT_DOUBLE_EQ(p.y, 1);
  EXPECT_DOUBLE_EQ(p.z, 3);
  EXPECT_DOUBLE_EQ(p.vz, 1);
}

using ReadCadTest = ChainTest;

TEST_F(ReadCadTest, SkipsBadLinesWithFileAndLineAndGoesOn) {
  const std::string path = DataFile(paths::kDisplayList);
  WriteFile(path,
            "1, 1, 2, -3, 0, 0, 1,*,p\r\n"
            "2, 1, 2\n"
            "3, x, 2, -3, 0, 0, 1, ,p\n"
            "\n"
            "4, 1, nan, -3, 0, 0, 1, ,p\n"
            "5, 4, 5, -6, 0, 0, 1,#,p");  // no final line end
  CadPointTable& table = state_.cad;
  ASSERT_EQ(ReadCadPoints(path, true, CoordinateMatrix{}, table), 2);
  EXPECT_EQ(table.records[0].id, 1);
  EXPECT_EQ(table.records[0].sourceLine, 1);
  EXPECT_EQ(table.records[1].id, 5);
  EXPECT_EQ(table.records[1].sourceLine, 6);
  EXPECT_EQ(table.records[2].id, kEndOfListId);
  const std::string log = MainLog();
  EXPECT_NE(log.find("DisplayList.dat line 2 skipped: a field is missing"), std::string::npos);
  EXPECT_NE(log.find("DisplayList.dat line 3 skipped: a field is not a number"), std::string::npos);
  EXPECT_NE(log.find("DisplayList.dat line 5 skipped: a coordinate is not finite"),
            std::string::npos);
  EXPECT_EQ(log.find("line 4"), std::string::npos);  // an empty line is no point
}

// A zero byte and an over-long line each cost their own line and nothing
// more: the lines after them are read and keep their numbers.
TEST_F(ReadCadTest, ZeroByteAndOverLongLinesAreSkippedInTheirPlace) {
  const std::string path = DataFile(paths::kDisplayList);
  WriteFile(path, std::string("1, 1, 2, -3, 0, 0, 1,*,p\r\n"
                              "2, 1, 2, -3, 0, 0, 1,\0 ,p\n", 52) +
                      "3, 1, 2, -3, 0, 0, 1, ,p" + std::string(kMaxPointLineBytes, ' ') + "x\n" +
                      "4, 4, 5, -6, 0, 0, 1,#,p\r\r\n");
  CadPointTable& table = state_.cad;
  ASSERT_EQ(ReadCadPoints(path, true, CoordinateMatrix{}, table), 2);
  EXPECT_EQ(table.records[0].id, 1);
  EXPECT_EQ(table.records[1].id, 4);
  EXPECT_EQ(table.records[1].sourceLine, 4);
  EXPECT_EQ(table.records[1].kind, 'p');
  const std::string log = MainLog();
  EXPECT_NE(log.find("DisplayList.dat line 2 skipped: the line holds a zero byte"),
            std::string::npos) << log;
  EXPECT_NE(log.find("DisplayList.dat line 3 skipped: the line is too long"), std::string::npos)
      << log;
}

TEST_F(ReadCadTest, MissingFileGivesEmptyList) {
  EXPECT_EQ(ReadCadPoints(DataFile(paths::kDisplayList), true, CoordinateMatrix{}, state_.cad), 0);
  // The end record is written even when there is no file, so points of an earlier read are not
  // taken for the new list.
  EXPECT_EQ(state_.cad.records[0].id, kEndOfListId);
}

TEST_F(ReadCadTest, StopsAtCapacityAndSaysSoOnce) {
  std::string text;
  for (int i = 0; i < kMaxPoints + 5; ++i) text += std::to_string(i) + ",1,2,-3,*,p\n";
  const std::string path = DataFile(paths::kClippingPoints);
  WriteFile(path, text);
  EXPECT_EQ(ReadCadPoints(path, false, CoordinateMatrix{}, state_.cad), kMaxPoints);
  EXPECT_EQ(state_.cad.records[kMaxPoints - 1].id, kMaxPoints - 1);
  // The table has room for one record beyond kMaxPoints, so a full list still gets its end record.
  EXPECT_EQ(state_.cad.records[kMaxPoints].id, kEndOfListId);
  const std::string log = MainLog();
  EXPECT_NE(log.find("more than 80000 points: line 80001 and the lines after it skipped"),
            std::string::npos);
  // Five lines are refused, but one message covers them all.
  EXPECT_EQ(log.find("line 80002"), std::string::npos);
}

TEST_F(ReadCadTest, LayerPointsAreNumberedAfterHeaderAndAppended) {
  WriteFile(DataFile(paths::kLumenarPoints),
            "0 header\n"
            "1,1,0,0,0,0,1,*,p\n"
            "2,2,0,0,0,0,1, ,p\n"
            "3,3,0,0,0,0,1, ,p\n"
            "4,4,0,0,0,0,1,#,p\n");
  state_.cad.records[0] = Cad(99, 0, 0, 0, '*', 'p');
  CoordinateMatrix flipZ;
  flipZ.t[2][2] = -1;
  // Takes points 2 to 3, counted from the line after the header, and puts them in from index 1 on.
  // The result is the new total, 3, made of the one record already there and the two added.
  EXPECT_EQ(ReadLayerPoints(0, 2, 3, 1, flipZ, state_.cad), 3);
  EXPECT_EQ(state_.cad.records[0].id, 99);
  EXPECT_EQ(state_.cad.records[1].id, 2);
  EXPECT_EQ(state_.cad.records[2].id, 3);
  // The matrix turns the normal too: the 1 in the file becomes -1.
  EXPECT_DOUBLE_EQ(state_.cad.records[1].vz, -1);
  EXPECT_EQ(state_.cad.records[3].id, kEndOfListId);
}

}  // namespace
}  // namespace kpx::projection
