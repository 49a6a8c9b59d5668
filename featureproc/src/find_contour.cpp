#include <opencv2/imgproc.hpp>

#include "image_analysis.h"

namespace kpx::featureproc {

using namespace detail;

FeatureResult FindRawContour(const cv::Mat& image, int step, FeatureSize size, const std::string& pictureName,
                             PictureSize pictureSize) {
  const PreparedImage p = Prepare(image);
  std::vector<cv::Point2f> outline;
  if (p.hasContrast) {
    const cv::Mat1b mask = p.brightIsMinority ? p.bright : cv::Mat1b(~p.bright);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    const double expected = ExpectedPixels(size, step);
    int best = -1;
    double bestArea = 0;
    for (size_t i = 0; i < contours.size(); ++i) {
      if (hierarchy[i][3] >= 0) continue;
      const double area = cv::contourArea(contours[i]);
      const cv::Rect box = cv::boundingRect(contours[i]);
      if (area < 9 || std::max(box.width, box.height) < expected) continue;
      if (area > bestArea) bestArea = area, best = int(i);
    }
    if (best >= 0) {
      std::vector<cv::Point> own;
      for (const auto& q : contours[best])
        if (q.x > 0 && q.y > 0 && q.x < image.cols - 1 && q.y < image.rows - 1) own.push_back(q);
      outline = RefineToCrossing(p, own);
    }
  }
  PictureOfPoints(pictureName, image, pictureSize, outline, true);
  if (outline.size() < 2) return Result({std::nullopt});
  std::vector<std::optional<cv::Point2f>> slots(outline.begin(), outline.end());
  return Result(slots);
}

}  // namespace kpx::featureproc
