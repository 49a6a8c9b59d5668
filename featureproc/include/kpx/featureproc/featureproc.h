// The image-analysis library of the feature scan: it finds drilled dots,
// edges, corners, painted lines and contours in the grey images of a raster,
// measures the galvo lag between the raster's two passes and writes the
// images and pictures that go with a scan. It knows nothing of the server or
// the head: images in, image coordinates out.
//
// Images are single-channel unsigned 16-bit cv::Mat (CV_16UC1) of detector
// levels 0 ... 16383, one row per raster line when the lines run along x
// (the caller transposes the images of lines along y, so that image x is
// always galvo x). Points are 1-based image coordinates: (1, 1) is the centre
// of the top-left pixel, x counts columns, y rows. An absent point has
// x = -1 (and y = -1).
//
// Nothing here throws on bad input: an empty, flat or unreadable image finds
// nothing (count 0), a file that cannot be written answers false.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kpx::featureproc {

enum class LineDirection { AlongX, AlongY };

struct ImagePoint {
  double x = -1;
  double y = -1;
  // Absent is exactly (-1, -1): a line's crossing or the end of the part of
  // it that was seen may lie just outside the image.
  bool Present() const { return !(x == -1 && y == -1); }
};

// What a find call answers: `points` always holds the call's fixed number of
// slots (dot 3, edge 2, line 3, intersection 1; a contour as many as it
// traced, or one absent slot), absent slots as (-1, -1); `count` is the
// number of present points, 0 when nothing was found.
struct FeatureResult {
  int count = 0;
  std::vector<ImagePoint> points;
};

// The parameter pair of a find call: the expected size of the feature in
// galvo steps across image y (`alongY`) and across image x (`alongX`); 0 (or
// less) in either means "not given". What the size is depends on the call
// (dot: its diameter; line: its width; edge, corner, contour: the smallest
// extent of the object that counts, so that specks of dirt do not).
struct FeatureSize {
  double alongY = 0;
  double alongX = 0;
};

// Size in pixels of a colour picture: (width, height); both non-zero to
// scale the picture to it, otherwise the picture has the image's size.
struct PictureSize {
  uint16_t width = 0;
  uint16_t height = 0;
};

// The galvo lag in samples between the two passes of a raster: image 1 is
// the forward pass, image 2 the backward pass over the same cells. Each pass
// sees the scene lagging by the galvo lag in its own direction of travel, so
// the two images are displaced by twice the lag along the lines: a feature
// lies 2 x lag pixels further along +x (lines along x) or +y (lines along y)
// in image 1 than in image 2, and a caller comparing points of the two
// passes allows for 2 x CalcOffset along the lines. `lagHint` (samples, the
// current lag) sets the search: displacements up to 2 x (2 x hint + 8)
// pixels, at most a quarter of a line. Method: the middle of image 1's level
// changes along the lines (lightly smoothed) slid along image 2's by
// normalised correlation, the peak placed between samples by a parabola.
// The answer may be a half sample; it is negative when the images hold
// nothing to compare (flat, noise alone, different sizes), when they do not
// correlate (score under 0.25) or when image 1 trails the wrong way.
double CalcOffset(const cv::Mat& image1, const cv::Mat& image2, int lagHint, LineDirection lines);

// Writes `image` as a 16-bit grey-level TIF at the image's size, levels
// multiplied by 4 so that the detector's full scale 16383 shows nearly white
// in a viewer (divide by 4 to get the levels back). False when the file
// cannot be written or the image is empty.
bool WriteGreyscaleTifImage(const cv::Mat& image, const std::string& path);

// Writes `image` as a colour JPEG: the levels stretched between the image's
// 0.5 and 99.5 percentiles, scaled to `size` when both its numbers are
// non-zero, and `marker` (a 1-based image point) drawn as a red cross when
// present. False when the file cannot be written or the image is empty.
bool WriteColorImage(const std::string& path, const cv::Mat& image, PictureSize size = {},
                     std::optional<ImagePoint> marker = std::nullopt);

// Every find call takes the image, `step` (galvo steps per pixel, to turn
// the FeatureSize into pixels; 1 when not positive), the size pair, and a
// picture name: when not empty, a colour picture of the image with what was
// found drawn in green is written there at `pictureSize` (as WriteColorImage).
//
// The level that separates feature from background is Otsu's threshold of
// the lightly smoothed image (Gaussian, sigma 1 pixel); an image whose two
// classes differ by less than 8 times the pixel noise (estimated from the
// differences of neighbouring pixels) or by less than 16 levels holds no
// feature. Boundaries are located to a fraction of a pixel where the smoothed
// levels cross the threshold.

// A round spot, bright (a retro dot) or dark (a drilled hole on a bright
// plate): the largest blob of either polarity whose sub-pixel outline an
// ellipse fits closely (a circle when the image border cuts the blob, since
// part of an outline cannot fix an ellipse), also partly outside the image.
// When the first split finds none, each of its classes is split once more,
// so that a hole in a plate beside a brighter ply is still found. Point 1 is
// the centre, point 2 the end of the major half-axis (on the +x side),
// point 3 the end of the minor half-axis. With a size given, blobs whose
// mean diameter is outside half to twice it are ignored.
FeatureResult FindDot(const cv::Mat& image, int step, FeatureSize size, const std::string& pictureName,
                      PictureSize pictureSize = {});

// A straight boundary between a bright and a dark region: a line fitted by
// RANSAC, then least squares, to the boundary's sub-pixel points. Points 1
// and 2 are the ends of the part of the line that was seen.
FeatureResult FindEdge(const cv::Mat& image, int step, FeatureSize size, const std::string& pictureName,
                       PictureSize pictureSize = {});

// A corner where two straight edges meet: two lines fitted one after the
// other (RANSAC, then least squares) to the boundary's points, and their
// intersection. `angleDegrees` (1 ... 179) is the expected angle between the
// edges, accepted within 30 degrees; 0 means any angle of 20 ... 160.
FeatureResult FindIntersection(const cv::Mat& image, int step, double angleDegrees, FeatureSize size,
                               const std::string& pictureName, PictureSize pictureSize = {});

// The outline of the largest object (bright or dark, whichever is the
// smaller class), traced in order and moved to the sub-pixel threshold
// crossing, then resampled at N points equally spaced along it: N is the
// smallest of 64, 128, 256, 512, 1024, 2048 that is at least the outline's
// length in pixels (2048 for a longer one). The two passes of a raster thus
// give the same number of points, point i of one lying on the object where
// point i of the other does, ready to be averaged. (An outline whose length
// lies within noise of one of those numbers may get different counts in the
// two passes.)
//
// A closed outline starts where it crosses the ray from the object's centroid
// toward +x (the outermost crossing when there are several; the rightmost
// point of the outline when the ray misses it) and runs counter-clockwise as
// the image is shown (y down): from the start toward smaller y. Its points
// are length / N apart.
//
// No point lies on the image border. An outline the border cuts falls into
// open pieces; the longest piece is resampled from end to end, its first and
// last points at its ends and length / (N - 1) apart, N from its length, in
// the same sense. Where such a piece ends depends on the window, so the two
// passes' points of a cut outline match only roughly.
FeatureResult FindRawContour(const cv::Mat& image, int step, FeatureSize size, const std::string& pictureName,
                             PictureSize pictureSize = {});

// A thin painted line, brighter or darker than its surroundings: the
// least-squares centre line of both its sides (the largest piece of the
// smaller class, which must cover no more than its length times its width).
// With a width given, a line narrower than half or wider than twice it is not
// the one.
//
// Points 1 and 2 are the ends of the part seen. Point 3 is where the centre
// line crosses the middle scan line of the image: the middle row,
// y = (rows + 1) / 2, when `lines` run along x; the middle column,
// x = (cols + 1) / 2, when they run along y. Point 3 thus moves with the scene
// when the window moves along the scan lines, so that the two passes' points 3
// agree once 2 x lag is added to image 2's along the lines, which the ends of
// a line crossing the whole image do not (each pass sees a different part).
// Point 3 lies outside the image when the part seen does not reach the
// middle scan line (the centre line is extended to it). A line within 3
// degrees of the scan lines crosses them too flatly for that point to be
// well placed; its point 3 is where it crosses the middle line across them
// instead (the middle column for lines along x, the middle row along y),
// which stays put in the window: for such a line the two passes' points 3
// agree across the scan lines only, and along them differ by 2 x lag.
FeatureResult FindLine(const cv::Mat& image, int step, FeatureSize size, const std::string& pictureName,
                       PictureSize pictureSize = {}, LineDirection lines = LineDirection::AlongX);

}  // namespace kpx::featureproc
