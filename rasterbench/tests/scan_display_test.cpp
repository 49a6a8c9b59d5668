// The testbed's own rules, without a head or a window: pixel size, drag
// steps, the stretch and histograms, the parameter checks, the assist point's
// two images, and the statistics and result texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpx/rasterbench/scan_display.h"

namespace kpx::rasterbench {
namespace {

TEST(PixelSize, AutoIsTheSmallerSideOver165) {
  struct Case {
    // A pixelSize of 0 asks for the automatic size. The smaller side gives 330 / 165 = 2 and 495 /
    // 165 = 3, while 50 / 165 and 10 / 165 truncate to 0 and must come back as 1, since the size
    // is used as a divisor. The last row has the sides of the first but expects its explicit 7
    // unchanged.
    int x, y, p, expected;
  } cases[] = {{1000, 330, 0, 2}, {495, 495, 0, 3}, {100, 50, 0, 1}, {10, 10, 0, 1}, {1000, 330, 7, 7}};
  for (const Case& c : cases) {
    ScanParameters p;
    p.xSize = c.x, p.ySize = c.y, p.pixelSize = c.p;
    EXPECT_EQ(PixelSizeFor(p), c.expected) << c.x << " x " << c.y << " p " << c.p;
  }
  ScanParameters p;
  p.xSize = 1000, p.ySize = 330;
  const int s = PixelSizeFor(p);
  // Dividing the scan size by the pixel size gives the image size: at 2 steps per pixel, 1000 x
  // 330 becomes 500 x 165.
  EXPECT_EQ(p.xSize / s, 500);
  EXPECT_EQ(p.ySize / s, 165);
}

TEST(DragStep, SquaresAgainstTheMouseUpTo10000) {
  // The step has the opposite sign to the mouse movement and its square as magnitude, so 3 gives
  // -9. The limit is met exactly at 100; 150 would square to 22500 and is held at 10000 in either
  // direction.
  const std::pair<int, int> cases[] = {{3, -9}, {-3, 9}, {0, 0}, {1, -1}, {100, -10000}, {150, -10000}, {-150, 10000}};
  for (const auto& [d, step] : cases) EXPECT_EQ(DragStep(d), step) << d;
}

// The vectors are taken by value, so a test can pass its own and change them afterwards for a
// second image. Each must hold w * h samples, row by row.
SampleImages Images(int w, int h, std::vector<uint16_t> s1, std::vector<uint16_t> s2) {
  return {w, h, std::move(s1), std::move(s2)};
}

TEST(Display, StretchPutsTheBrightestPercentAtWhite) {
  // 100 pixels per image: levels 0 ... 99 times 100.
  std::vector<uint16_t> s1(100), s2(100);
  for (int i = 0; i < 100; ++i) s1[i] = s2[i] = static_cast<uint16_t>(100 * i);
  const ScanDisplay both = BuildDisplay(Images(10, 10, s1, s2), false);
  // Both samples: 2 % of 100 = 2 pixels; each image has one at 9900 and one
  // at 9800, so the first bin from the top reaching 2 is 9900 / 64 = 154.
  EXPECT_EQ(both.minimum, 0);
  EXPECT_EQ(both.minimumCount, 2);
  EXPECT_EQ(both.maximum, 9900);
  EXPECT_EQ(both.maximumCount, 2);
  // The range runs from the minimum to the upper edge of the bin found: 64 * 155 - 0 = 9920,
  // slightly above the maximum of 9900.
  EXPECT_EQ(both.range, 64 * 155);
  EXPECT_EQ(both.grey1[0], 0);
  // Grey is the level's share of the range in whole numbers: 5000 * 255 / 9920 = 128, and the
  // brightest level, 9900, reaches 254.
  EXPECT_EQ(both.grey1[50], 5000 * 255 / (64 * 155));
  EXPECT_EQ(both.grey1[99], 9900 * 255 / (64 * 155));
  // Two images of 10 columns with one column between them make 21; the interlaced case below draws
  // a single image, so 10.
  EXPECT_EQ(both.DrawWidth(), 21);

  // Interlaced: sample 1 alone, 1 % of 100 = the single 9900.
  s2.assign(100, 16000);
  const ScanDisplay one = BuildDisplay(Images(10, 10, s1, s2), true);
  // Sample 2 is now 16000 throughout, so a maximum still at 9900 proves that it was left out.
  EXPECT_EQ(one.maximum, 9900);
  EXPECT_EQ(one.maximumCount, 1);
  EXPECT_EQ(one.range, 64 * 155);
  EXPECT_EQ(one.DrawWidth(), 10);
}

TEST(Display, AFlatImageHasARangeOfOneAndCountsAdErrorsApart) {
  std::vector<uint16_t> s1(4, 5000), s2(4, 5000);
  // One of the eight pixels becomes an A/D error, which leaves seven at 5000 for the minimum count
  // and the histogram.
  s2[3] = kAdError;
  const ScanDisplay d = BuildDisplay(Images(2, 2, s1, s2), false);
  EXPECT_EQ(d.adErrors, 1);
  EXPECT_EQ(d.minimum, 5000);
  EXPECT_EQ(d.minimumCount, 7);
  // 5000 lies in bin 78: 64 * 79 - 5000 = 56.
  EXPECT_EQ(d.range, 56);
  EXPECT_EQ(d.grey1[0], 0);
  // An error pixel is drawn at full white, whereas the valid pixels of this flat image sit at the
  // minimum and come out as 0.
  EXPECT_EQ(d.grey2[3], 255);
  // Histogram buckets are 1024 levels wide: 5000 / 1024 = 4, where a width of 1000 would have
  // given bucket 5.
  EXPECT_EQ(d.buckets[4], 7);
}

TEST(Parameters, EveryFieldIsAWholeNumberInItsRange) {
  // The texts stand in the order X size, Y size, pixel size, output level, angle, followed by the
  // vertical and interlace flags.
  const ParameterTexts good{"1000", "330", "0", "1", "90", true, false};
  std::string error;
  const auto p = ParseParameters(good, error);
  // This has to be an ASSERT: the lines below dereference p, which is empty when a text is
  // refused.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->xSize, 1000);
  EXPECT_EQ(p->ySize, 330);
  EXPECT_TRUE(p->vertical);
  EXPECT_FALSE(p->interlace);

  // Each row spoils one field and keeps the others valid, so the message must name that field. The
  // rows cover letters, a fraction, an empty text and values just outside a limit, such as 0,
  // 65536 and 360.
  struct Case {
    ParameterTexts t;
    const char* error;
  } bad[] = {
      {{"abc", "330", "0", "1", "90"}, "X Scan size must be a whole number from 1 to 65535."},
      {{"0", "330", "0", "1", "90"}, "X Scan size must be a whole number from 1 to 65535."},
      {{"1000", "65536", "0", "1", "90"}, "Y Scan size must be a whole number from 1 to 65535."},
      {{"1000", "330", "-1", "1", "90"}, "Pixel size must be a whole number from 0 to 32768."},
      {{"1000", "330", "0", "1.5", "90"}, "Output Level must be a whole number from 0 to 32768."},
      {{"1000", "330", "0", "1", "360"}, "Angle to look for must be a whole number from 0 to 359."},
      {{"1000", "330", "0", "1", ""}, "Angle to look for must be a whole number from 0 to 359."},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(ParseParameters(c.t, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(AssistPoint, ImageTwoIsShiftedByThePassesDisplacement) {
  // Horizontal: image 2 starts at W + 1 and lags along x.
  EXPECT_EQ(Image2Point({10, 20}, 100, 4, false).x, 107);
  EXPECT_EQ(Image2Point({10, 20}, 100, 4, false).y, 20);
  // In a vertical scan the lag of 4 moves to y: x = 10 + 101 = 111 and y = 20 - 4 = 16. The
  // horizontal case above has x = 10 + 101 - 4 = 107.
  EXPECT_EQ(Image2Point({10, 20}, 100, 4, true).x, 111);
  EXPECT_EQ(Image2Point({10, 20}, 100, 4, true).y, 16);
  // A click in image 2 is the image-1 point it shows.
  const auto in2 = AssistFromClick(107, 20, 100, 50, 4, false);
  ASSERT_TRUE(in2);
  // The click is mapped back by undoing the shift: 107 - 101 + 4 = 10.
  EXPECT_EQ(in2->x, 10);
  EXPECT_EQ(in2->y, 20);
  const auto in1 = AssistFromClick(30, 40, 100, 50, 4, false);
  ASSERT_TRUE(in1);
  EXPECT_EQ(in1->x, 30);
  // Both images and the column between them span 201 columns, so x = 250 hits neither; in the next
  // check y = 51 lies below the height of 50.
  EXPECT_FALSE(AssistFromClick(250, 20, 100, 50, 4, false));
  EXPECT_FALSE(AssistFromClick(30, 51, 100, 50, 4, false));
}

TEST(Statistics, TheTextAsTheOperatorReadsIt) {
  ScanStatistics s;
  s.width = 165, s.height = 165, s.pixelSize = 3;
  s.cornerX = 33015, s.cornerY = 33015;
  s.usPerPixel = 12;
  s.galvoLag = 3;
  s.gain = 10000, s.voltage = 0.5, s.scale = 25;
  s.channel = "PMT";
  s.focusPosition = 120, s.focusSteps = 400;
  ScanDisplay d;
  d.maximum = 9000, d.maximumCount = 2, d.minimum = 100, d.minimumCount = 5;
  // The filled buckets are the first, the last and the two around the point where the labels grow
  // to two digits, so that the column alignment is tested too.
  d.buckets[0] = 7;
  d.buckets[8] = 100;
  d.buckets[9] = 11;
  d.buckets[16] = 1;
  d.adErrors = 3;
  EXPECT_EQ(StatisticsText(s, d),
            "Scan was 165 x 165 pixels, 3 laser steps per pixel\n"
            "Upper-left corner: [33015, 33015]\n"
            "Maximum value is 9000 (2 pixels)\n"
            "Minimum value is 100 (5 pixels)\n"
            "Scan speed: ~12 uSec/pixel\n"
            "Galvo lag: 3.00 pixels\n"
            "Gain 10000.000, Voltage 0.500, Scale 25.000\n"
            "Channel: PMT\n"
            "Focus motor position: 120 of 400 steps\n"
            "Assist Point: none specified.\n"
            "\n 0k -  1k: 7\n 1k -  2k: 0\n 2k -  3k: 0\n 3k -  4k: 0\n 4k -  5k: 0\n 5k -  6k: 0"
            "\n 6k -  7k: 0\n 7k -  8k: 0\n 8k -  9k: 100\n 9k - 10k: 11\n10k - 11k: 0\n11k - 12k: 0"
            "\n12k - 13k: 0\n13k - 14k: 0\n14k - 15k: 0\n15k - 16k: 0\n16k - 17k: 1"
            "\n3 A/D error pixels");
  // Until here assist was unset and the text said "none specified"; setting it replaces that line,
  // and the histogram must still follow after one blank line.
  s.assist = {12, 34};
  EXPECT_NE(StatisticsText(s, d).find("Assist Point [x, y]: [12, 34]\n\n 0k"), std::string::npos);
}

// Point i is [i, 10 * i] at (x0 + i, 100.5 + i), so a printed line shows which point it came from,
// and x0 tells the two scans apart.
std::vector<FoundPoint> Contour(int n, double x0) {
  std::vector<FoundPoint> points;
  for (int i = 1; i <= n; ++i) points.push_back({double(i), double(10 * i), x0 + i, 100.5 + i});
  return points;
}

TEST(FindResultText, ARawContourListsItsEnds) {
  // Of ten points only the first three and last three are printed, with "..." in place of 4 to 7.
  // The 9 common points are an argument of their own, not derived from the lists.
  EXPECT_EQ(FindResultText(kFindRawContour, Contour(10, 1000), Contour(10, 2000), 9, true),
            "Scan 1 Contour:  (10 points found)"
            "\n [h, v] [1, 10],  [x, y] [1001.0, 101.5]"
            "\n [h, v] [2, 20],  [x, y] [1002.0, 102.5]"
            "\n [h, v] [3, 30],  [x, y] [1003.0, 103.5]"
            "\n ..."
            "\n [h, v] [8, 80],  [x, y] [1008.0, 108.5]"
            "\n [h, v] [9, 90],  [x, y] [1009.0, 109.5]"
            "\n [h, v] [10, 100],  [x, y] [1010.0, 110.5]"
            "\n\nScan 2 Contour:  (10 points found)"
            "\n [h, v] [1, 10],  [x, y] [2001.0, 101.5]"
            "\n [h, v] [2, 20],  [x, y] [2002.0, 102.5]"
            "\n [h, v] [3, 30],  [x, y] [2003.0, 103.5]"
            "\n ..."
            "\n [h, v] [8, 80],  [x, y] [2008.0, 108.5]"
            "\n [h, v] [9, 90],  [x, y] [2009.0, 109.5]"
            "\n [h, v] [10, 100],  [x, y] [2010.0, 110.5]"
            "\n\n9 contour points common to both scans."
            "\n\nResults were acceptably accurate");
}

TEST(FindResultText, OtherFeaturesListEveryPointAndImageTwoWithThreeBlanks) {
  // The fractions show the rounding: h and v go to the nearest whole number (80.4 to 80, 81.6 to
  // 82), while x and y keep one decimal.
  const std::vector<FoundPoint> dot1 = {{80.4, 81.6, 32768.0, 32770.5}, {90, 81, 32740, 32770}, {80, 70, 32768, 32800}};
  const std::vector<FoundPoint> dot2 = {{74.2, 81.6, 32767.5, 32770.5}, {84, 81, 32740, 32770}, {74, 70, 32768, 32800}};
  EXPECT_EQ(FindResultText(kFindDot, dot1, dot2, 0, true),
            "Scan 1 Dot:"
            "\n [h, v] [80, 82],  [x, y] [32768.0, 32770.5]"
            "\n [h, v] [90, 81],  [x, y] [32740.0, 32770.0]"
            "\n [h, v] [80, 70],  [x, y] [32768.0, 32800.0]"
            "\n\nScan 2 Dot:"
            "\n [h, v] [74, 82],   [x, y] [32767.5, 32770.5]"
            "\n [h, v] [84, 81],   [x, y] [32740.0, 32770.0]"
            "\n [h, v] [74, 70],   [x, y] [32768.0, 32800.0]"
            "\n\nResults were acceptably accurate");
  // A feature that was not found is a list holding one default FoundPoint, not an empty list.
  const std::vector<FoundPoint> none = {FoundPoint{}};
  const std::pair<int, const char*> types[] = {{kFindIntersection, "Intersection"}, {kFindEdge, "Edge"},
                                               {kFindLine, "Line"}, {kFindDot, "Dot"}};
  for (const auto& [type, name] : types)
    EXPECT_EQ(FindResultText(type, none, none, 0, false),
              std::string("Scan 1 ") + name + ": *** not found ***\n\nScan 2 " + name +
                  ": *** not found ***\n\nResults were NOT acceptably accurate");
  // A missing contour drops its "points found" count, but the line on common points stays, with 0;
  // the other feature types never print that line here.
  EXPECT_EQ(FindResultText(kFindRawContour, none, none, 0, false),
            "Scan 1 Contour: *** not found ***\n\nScan 2 Contour: *** not found ***"
            "\n\n0 contour points common to both scans.\n\nResults were NOT acceptably accurate");
}

}  // namespace
}  // namespace kpx::rasterbench
