/*
 * Start-up and shutdown hooks; Initialize proves the dot search works by running it on a drawn
 * dark disc.
 */
#include "kpx/featureproc/lifecycle.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kpx/featureproc/featureproc.h"

namespace kpx::featureproc {

namespace {

constexpr int kCheckSide = 41;

}  // namespace

bool InitializeApplication() {
  cv::setNumThreads(1);
  return cv::getNumThreads() >= 1;
}

bool Initialize() {
  cv::Mat image(kCheckSide, kCheckSide, CV_16UC1, cv::Scalar(12000));
  cv::circle(image, cv::Point(kCheckSide / 2, kCheckSide / 2) , 8, cv::Scalar(1000), cv::FILLED, cv::LINE_8);
  const FeatureResult r = FindDot(image, 1, {}, "");
  // The disc is centred on 0-based pixel 20 and results are 1-based, so 21 is expected, within one
  // pixel.
  return r.count > 0 && std::abs(r.points[0].x - (kCheckSide / 2 + 1)) < 1.0 &&
         std::abs(r.points[0].y - (kCheckSide / 2 + 1)) < 1.0;
}

void PreloadUserLib() {}
void Terminate() {}
void TerminateApplication() {}

}  // namespace kpx::featureproc
