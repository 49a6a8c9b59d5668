/*
 * Saves an image as a 16-bit greyscale file or as a picture with an optional red cross, answering
 * false for input it rejects.
 */
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image_analysis.h"

namespace kpx::featureproc {

bool WriteGreyscaleTifImage(const cv::Mat& image, const std::string& path) {
  if (image.empty() || image.channels() != 1 || path.empty()) return false;
  cv::Mat wide;
  // 16383 becomes 65532; higher levels saturate at 65535 instead of wrapping.
  image.convertTo(wide, CV_16U, 4.0);  // 0 ... 16383 to nearly the whole 16-bit range
  try {
    return cv::imwrite(path, wide);
  } catch (const cv::Exception&) {
    return false;
  }
}

bool WriteColorImage(const std::string& path, const cv::Mat& image, PictureSize size,
                     std::optional<ImagePoint> marker) {
  if (path.empty()) return false;
  // The marker is 1-based, so (71, 51) is handed to `to` as (70, 50).
  return detail::WritePicture(path, image, size, [&](cv::Mat& pic, const auto& to) {
    if (marker && marker->Present())
      cv::drawMarker(pic, to(cv::Point2f(float(marker->x - 1), float(marker->y - 1))), cv::Scalar(0, 0, 255),
                     cv::MARKER_CROSS, 15, 2);
  });
}

}  // namespace kpx::featureproc
