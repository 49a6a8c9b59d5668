#include <gtest/gtest.h>

#include <algorithm>

#include "kpx/scan/galvo_lag.h"
#include "kpx/scan/target_picture.h"

namespace kpx::scan {
namespace {

Mask FromRows(const std::vector<std::string>& rows) {
  Mask m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  for (int l = 0; l < m.lines; ++l)
    for (int c = 0; c < m.columns; ++c) m.at(l, c) = rows[l][c] == '1';
  return m;
}

std::vector<std::string> Rows(const Mask& m) {
  std::vector<std::string> rows;
  for (int l = 0; l < m.lines; ++l) {
    std::string r;
    for (int c = 0; c < m.columns; ++c) r += char('0' + m.at(l, c));
    rows.push_back(r);
  }
  return rows;
}

TEST(TargetPicture, FillInTargetClosesEachLineBetweenItsOuterReturns) {
  Mask m = FromRows({"0100010", "0000000", "1000001", "0001000"});
  FillInTarget(m);
  EXPECT_EQ(Rows(m), (std::vector<std::string>{"0111110", "0000000", "1111111", "0001000"}));
}

TEST(TargetPicture, TruncateTargetClearsReturnsWithNoNeighbourAboveOrBelow) {
  // The first line looks only below, the last only above; a cleared cell
  // does not take its neighbour with it.
  Mask m = FromRows({"1100", "0100", "0011", "0010", "1000"});
  TruncateTarget(m);
  EXPECT_EQ(Rows(m), (std::vector<std::string>{"0100", "0100", "0010", "0010", "0000"}));
}

Mask Square(int side, int first, int last) {
  Mask m(side, side);
  for (int l = first; l <= last; ++l)
    for (int c = first; c <= last; ++c) m.at(l, c) = 1;
  return m;
}

TEST(TargetPicture, PictureHasTheCrossThroughTheReturnsAndNeverLooksLikeAFailure) {
  for (int side : {52, 104}) {
    SCOPED_TRACE(side);
    const Mask m = Square(side, side / 4, side / 2);  // returns in the upper left quarter
    const std::string picture = PictureFromMask(m, false);
    ASSERT_EQ(picture.size(), 2704u);
    EXPECT_NE(picture[0], 'F');
    EXPECT_EQ(picture.find_first_not_of("0123"), std::string::npos);
    // Reversed in lines and columns, the returns land in the lower right.
    const int centre = 51 - (13 + 26) / 2;  // 32
    EXPECT_EQ(picture[centre * 52 + centre], '3');
    EXPECT_EQ(picture[centre * 52 + 0], '2');   // on the cross, no return
    EXPECT_EQ(picture[0 * 52 + centre], '2');
    EXPECT_EQ(picture[30 * 52 + 27], '1');      // a return off the cross
    EXPECT_EQ(picture[5 * 52 + 5], '0');
    EXPECT_EQ(std::count(picture.begin(), picture.end(), '3'), 27);  // the cross over the square
  }
}

TEST(TargetPicture, LinesAlongYTransposeThePicture) {
  Mask m(52, 52);
  m.at(10, 40) = 1;  // line 10, position 40
  const std::string along = PictureFromMask(m, false), across = PictureFromMask(m, true);
  EXPECT_EQ(along[(51 - 10) * 52 + (51 - 40)], '3');
  EXPECT_EQ(across[(51 - 40) * 52 + (51 - 10)], '3');
}

TEST(TargetPicture, FileTextIsFiftyTwoLinesOfFiftyTwo) {
  const std::string text = PictureFileText(std::string(2704, '0'));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 52);
  EXPECT_EQ(text.find('\n'), 52u);
  EXPECT_EQ(text.size(), 2704u + 52u);
}

TEST(GalvoLag, FromTheTimeOfTwoThousandSamples) {
  struct Case {
    uint64_t elapsedUs;
    int lag;
  };
  for (const Case c : {Case{236000, 6}, Case{260000, 5}, Case{433334, 3}, Case{130000, 10}, Case{2000000, 1}}) {
    SCOPED_TRACE(c.elapsedUs);
    EXPECT_EQ(GalvoLagFromTiming(c.elapsedUs), c.lag);
  }
  EXPECT_EQ(GalvoLagFromTiming(0), 1300000);  // faster than the clock: no division by zero
}

}  // namespace
}  // namespace kpx::scan
