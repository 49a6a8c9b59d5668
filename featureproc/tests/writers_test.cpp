/*
 * Writes pictures into a temporary directory and reads them back with OpenCV to check size, type
 * and pixels. The fixture renders one noise-free disc image and gives each test a fresh directory,
 * removed afterwards, so a test can count the files it left. Failure cases use a subdirectory that
 * was not created, or an empty image.
 */
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "kpx/featureproc/featureproc.h"
#include "synthetic.h"

namespace kpx::featureproc {
namespace {

namespace fs = std::filesystem;
using testing::Disc;
using testing::Render;
using testing::Scene;

class WritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("kpx_featureproc_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    Scene s;
    // Width and height differ so that swapping them shows in the size checks.
    s.width = 150;
    s.height = 110;
    s.inside = Disc(70, 50, 12);
    image_ = Render(s);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  cv::Mat image_;
};

TEST_F(WritersTest, TheTifHoldsTheLevelsTimesFourAtTheImageSize) {
  ASSERT_TRUE(WriteGreyscaleTifImage(image_, Path("scan-1.tif")));
  // Without IMREAD_UNCHANGED, imread would convert to 8-bit colour and the checks below would
  // fail.
  const cv::Mat back = cv::imread(Path("scan-1.tif"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(back.type(), CV_16UC1);
  ASSERT_EQ(back.size(), cv::Size(150, 110));
  cv::Mat expected;
  image_.convertTo(expected, CV_16U, 4.0);
  EXPECT_EQ(cv::countNonZero(back != expected), 0);
}

TEST_F(WritersTest, TheColourPictureHasThePairsSizeOrTheImages) {
  struct Case {
    PictureSize size;
    cv::Size expected;
  };
  // A pair with a zero in it, such as {0, 300}, counts as no size, so the image's own 150 x 110 is
  // expected.
  for (const Case& c : {Case{{300, 300}, {300, 300}}, Case{{0, 300}, {150, 110}}, Case{{}, {150, 110}}}) {
    ASSERT_TRUE(WriteColorImage(Path("pic.jpg"), image_, c.size, ImagePoint{71, 51}));
    const cv::Mat back = cv::imread(Path("pic.jpg"), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(back.type(), CV_8UC3);
    EXPECT_EQ(back.size(), c.expected) << c.size.width << " x " << c.size.height;
  }
}

TEST_F(WritersTest, TheMarkerIsDrawnInRed) {
  ASSERT_TRUE(WriteColorImage(Path("pic.jpg"), image_, {300, 300}, ImagePoint{20, 20}));
  // Image pixel (19, 19) from 0 scales to the picture's column 39, row 53.
  const cv::Vec3b at = cv::imread(Path("pic.jpg")).at<cv::Vec3b>(53, 39);
  // JPEG is lossy, so the colour gets wide bounds rather than a test for exactly (0, 0, 255).
  EXPECT_GT(at[2], 150);  // BGR: red high, the rest low
  EXPECT_LT(at[1], 100);
}

TEST_F(WritersTest, AFindWritesItsPictureOnlyWhenNamed) {
  FindDot(image_, 3, {}, Path("dot.jpg"), {300, 200});
  const cv::Mat back = cv::imread(Path("dot.jpg"));
  EXPECT_EQ(back.size(), cv::Size(300, 200));
  FindDot(image_, 3, {}, "");
  // The one entry is dot.jpg; a second would mean the unnamed find wrote a file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(WritersTest, AFileThatCannotBeWrittenAnswersFalse) {
  EXPECT_FALSE(WriteGreyscaleTifImage(image_, Path("missing/scan-1.tif")));
  EXPECT_FALSE(WriteColorImage(Path("missing/pic.jpg"), image_));
  EXPECT_FALSE(WriteGreyscaleTifImage(cv::Mat(), Path("empty.tif")));
  EXPECT_FALSE(WriteColorImage(Path("empty.jpg"), cv::Mat()));
  // A find still answers when its picture cannot be written.
  EXPECT_EQ(FindDot(image_, 3, {}, Path("missing/dot.jpg")).count, 3);
}

}  // namespace
}  // namespace kpx::featureproc
