#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "image_analysis.h"

namespace kpx::featureproc {

namespace {

constexpr double kLeastCorrelation = 0.25;  // below it the two passes do not show the same scene

// Changes of level along the lines, one row per line: a flat background and
// a slow drift of the detector do not pull the match.
cv::Mat1f AlongLines(const cv::Mat& image, LineDirection lines) {
  cv::Mat1f f;
  image.convertTo(f, CV_32F);
  // Pixel noise differentiated would swamp the edges; a light blur keeps
  // the displacement and drops most of it.
  cv::GaussianBlur(f, f, cv::Size(5, 5), 1.0, 1.0, cv::BORDER_REFLECT);
  if (lines == LineDirection::AlongY) f = f.t();
  cv::Mat1f d(f.rows, f.cols - 1);
  for (int y = 0; y < f.rows; ++y)
    for (int x = 0; x + 1 < f.cols; ++x) d(y, x) = f(y, x + 1) - f(y, x);
  return d;
}

}  // namespace

double CalcOffset(const cv::Mat& image1, const cv::Mat& image2, int lagHint, LineDirection lines) {
  if (image1.empty() || image1.size() != image2.size() || image1.type() != CV_16UC1 ||
      image2.type() != CV_16UC1)
    return -1;
  if (!detail::Prepare(image1).hasContrast) return -1;
  const cv::Mat1f g1 = AlongLines(image1, lines), g2 = AlongLines(image2, lines);
  // The middle of image 1 slid along image 2: every displacement compares
  // the same pixels of image 1, so the scores compare fairly.
  const int reach = std::min(2 * (2 * std::max(lagHint, 0) + 8), g1.cols / 4);
  if (reach < 1) return -1;
  const cv::Mat1f middle = g1(cv::Rect(reach, 0, g1.cols - 2 * reach, g1.rows));
  cv::Mat1f slid;
  cv::matchTemplate(g2, middle, slid, cv::TM_CCORR_NORMED);
  // slid(0, u) pairs image 1 at x with image 2 at x - (reach - u).
  std::vector<double> score(2 * reach + 1);
  int best = 0;
  for (int s = -reach; s <= reach; ++s) {
    score[s + reach] = slid(0, reach - s);
    if (score[s + reach] > score[best + reach]) best = s;
  }
  if (score[best + reach] < kLeastCorrelation) return -1;
  double shift = best;
  if (best > -reach && best < reach) {
    // The peak between samples: a parabola through the best and its neighbours.
    const double l = score[best + reach - 1], c = score[best + reach], r = score[best + reach + 1];
    const double curve = l - 2 * c + r;
    if (curve < 0) shift += std::clamp(0.5 * (l - r) / curve, -0.5, 0.5);
  }
  // A pass can only trail its own direction of travel: a displacement the
  // other way is the scene changing, not the galvos.
  if (shift < -1) return -1;
  return std::max(0.0, shift / 2);
}

}  // namespace kpx::featureproc
