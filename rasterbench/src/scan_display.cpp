/*
 * Turns typed scan settings into checked numbers, a pair of sample images into grey pictures with
 * level counts, and scan and search results into report text. ParseParameters yields the
 * ScanParameters from which PixelSizeFor takes a pixel size. BuildDisplay gathers extremes and
 * histograms in one pass and scales the greys from them; its ScanDisplay then feeds
 * StatisticsText. Image2Point and AssistFromClick are opposite mappings between the two
 * side-by-side images and must change together. No state is kept between calls.
 */
#include "kpx/rasterbench/scan_display.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kpx::rasterbench {

namespace {

constexpr int kPixelsPerSide = 165;
constexpr int kLargestDragStep = 10000;
constexpr int kBinLevels = 64;
constexpr int kBucketLevels = 1024;

// A whole number within [low, high], the whole text (blanks around allowed).
bool ParseWhole(const std::string& text, int low, int high, int& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol reports overflow through errno but does not reset it, so a value left by an earlier
  // call would reject good text.
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  if (end == begin || errno != 0) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // The range is checked on the long, before the cast narrows it, and out keeps its old value on
  // failure.
  if (*end != '\0' || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

// Runs snprintf twice, first to measure and then to write; a negative length, meaning a format
// error, is taken as 0.
std::string Format(const char* format, auto... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string s(static_cast<size_t>(std::max(n, 0)), '\0');
  std::snprintf(s.data(), s.size() + 1, format, args...);
  return s;
}

}  // namespace

std::optional<ScanParameters> ParseParameters(const ParameterTexts& t, std::string& error) {
  ScanParameters p;
  struct Field {
    const std::string& text;
    const char* label;
    int low, high;
    int& out;
  };
  // Each entry refers to a member of p, so parsing writes straight into the result. A pixel size
  // of 0 passes and leaves the choice to PixelSizeFor.
  const Field fields[] = {{t.xSize, "X Scan size", 1, 65535, p.xSize},
                          {t.ySize, "Y Scan size", 1, 65535, p.ySize},
                          {t.pixelSize, "Pixel size", 0, 32768, p.pixelSize},
                          {t.outputLevel, "Output Level", 0, 32768, p.outputLevel},
                          {t.angle, "Angle to look for", 0, 359, p.angle}};
  for (const Field& f : fields)
    if (!ParseWhole(f.text, f.low, f.high, f.out)) {
      error = Format("%s must be a whole number from %d to %d.", f.label, f.low, f.high);
      return std::nullopt;
    }
  p.vertical = t.vertical;
  p.interlace = t.interlace;
  error.clear();
  return p;
}

int PixelSizeFor(const ScanParameters& p) {
  if (p.pixelSize > 0) return p.pixelSize;
  // The shorter side sets the size: 495 x 600 gives 495 / 165 = 3. A side below 83 would round to
  // 0, hence the floor of 1.
  return std::max(1, static_cast<int>(std::lround(std::min(p.xSize, p.ySize) / double(kPixelsPerSide))));
}

// The squared distance with its sign flipped: 5 gives -25, -5 gives 25, and from 100 on the step
// stays at -10000. Multiplying as long long keeps a large d from overflowing.
int DragStep(int d) {
  const long long square = std::min<long long>(static_cast<long long>(d) * d, kLargestDragStep);
  return d > 0 ? -static_cast<int>(square) : static_cast<int>(square);
}

ScanDisplay BuildDisplay(const SampleImages& images, bool interlace) {
  ScanDisplay d;
  d.width = images.width;
  d.height = images.height;
  d.interlace = interlace;
  const size_t n = static_cast<size_t>(images.width) * images.height;
  // With too few samples the display carries its size but no grey images. Both sample sets must be
  // full even when interlaced.
  if (n == 0 || images.sample1.size() < n || images.sample2.size() < n) return d;

  // -1 lies below every 16-bit sample, so a maximum still negative after the pass means there was
  // no valid sample.
  int minimum = kAdError, maximum = -1;
  auto count = [&](uint16_t s) {
    if (s == kAdError) {
      ++d.adErrors;
      return;
    }
    ++d.bins[std::min<size_t>(s / kBinLevels, d.bins.size() - 1)];
    ++d.buckets[std::min<size_t>(s / kBucketLevels, d.buckets.size() - 1)];
    // A new extreme clears its count, and the next line then counts the sample itself.
    if (s < minimum) minimum = s, d.minimumCount = 0;
    if (s == minimum) ++d.minimumCount;
    if (s > maximum) maximum = s, d.maximumCount = 0;
    if (s == maximum) ++d.maximumCount;
  };
  for (size_t i = 0; i < n; ++i) {
    count(images.sample1[i]);
    if (!interlace) count(images.sample2[i]);
  }
  d.minimum = maximum < 0 ? 0 : minimum;
  d.maximum = std::max(maximum, 0);

  // One percent of the samples read: two images hold 2n, hence 0.02. At 165 x 165 that is 544.5,
  // or 272.25 interlaced.
  const double brightest = (interlace ? 0.01 : 0.02) * static_cast<double>(n);
  int l = static_cast<int>(d.bins.size()) - 1;
  for (long above = 0; l > 0; --l) {
    above += d.bins[static_cast<size_t>(l)];
    if (above >= brightest) break;
  }
  // White starts at the upper edge of the bin where the brightest percent was reached. With l = 31
  // and minimum 100 the range is 2048 - 100 = 1948, so a sample of 1074 becomes grey 127 and those
  // above 2048 clamp to 255.
  d.range = kBinLevels * (l + 1) - d.minimum;
  // When errors leave fewer valid samples than the threshold, l sinks to 0 and a minimum of 500
  // would give 64 - 500; the divisor must stay positive.
  if (d.range <= 0) d.range = 1;

  auto grey = [&](uint16_t s) -> uint8_t {
    if (s == kAdError) return 255;
    const long g = (static_cast<long>(s) - d.minimum) * 255 / d.range;
    return static_cast<uint8_t>(std::clamp<long>(g, 0, 255));
  };
  d.grey1.resize(n);
  d.grey2.resize(n);
  for (size_t i = 0; i < n; ++i) {
    d.grey1[i] = grey(images.sample1[i]);
    d.grey2[i] = grey(images.sample2[i]);
  }
  return d;
}

std::string StatisticsText(const ScanStatistics& s, const ScanDisplay& d) {
  std::string t;
  t += Format("Scan was %d x %d pixels, %d laser steps per pixel\n", s.width, s.height, s.pixelSize);
  t += Format("Upper-left corner: [%d, %d]\n", s.cornerX, s.cornerY);
  t += Format("Maximum value is %d (%d pixels)\n", d.maximum, d.maximumCount);
  t += Format("Minimum value is %d (%d pixels)\n", d.minimum, d.minimumCount);
  t += Format("Scan speed: ~%d uSec/pixel\n", s.usPerPixel);
  t += Format("Galvo lag: %.2f pixels\n", s.galvoLag);
  t += Format("Gain %.3f, Voltage %.3f, Scale %.3f\n", s.gain, s.voltage, s.scale);
  t += Format("Channel: %s\n", s.channel.c_str());
  t += Format("Focus motor position: %d of %d steps\n", s.focusPosition, s.focusSteps);
  if (s.assist.Present())
    t += Format("Assist Point [x, y]: [%d, %d]\n", s.assist.x, s.assist.y);
  else
    t += "Assist Point: none specified.\n";
  for (int k = 0; k < static_cast<int>(d.buckets.size()); ++k)
    t += Format("\n%s%dk - %s%dk: %d", k < 10 ? " " : "", k, k + 1 < 10 ? " " : "", k + 1,
                d.buckets[static_cast<size_t>(k)]);
  t += Format("\n%d A/D error pixels", d.adErrors);
  return t;
}

const char* ResultFeatureName(int type) {
  switch (type) {
    case kFindIntersection: return "Intersection";
    case kFindDot: return "Dot";
    case kFindEdge: return "Edge";
    case kFindRawContour: return "Contour";
    case kFindLine: return "Line";
    default: return "Feature";
  }
}

std::string FindResultText(int type, const std::vector<FoundPoint>& scan1, const std::vector<FoundPoint>& scan2,
                           int commonContourPoints, bool accurate) {
  const bool contour = type == kFindRawContour;
  auto point = [](const FoundPoint& p, const char* gap) {
    return Format("\n [h, v] [%d, %d],%s[x, y] [%.1f, %.1f]", static_cast<int>(std::lround(p.h)),
                  static_cast<int>(std::lround(p.v)), gap, p.x, p.y);
  };
  auto points = [&](const std::vector<FoundPoint>& found, bool second) {
    // An empty list or a first h of -1 both mean that nothing was found.
    if (found.empty() || found.front().h == -1) return std::string(" *** not found ***");
    std::string t;
    if (contour) {
      t += Format("  (%d points found)", static_cast<int>(found.size()));
      // A long outline is shown by its ends.
      if (found.size() > 6) {
        for (size_t i = 0; i < 3; ++i) t += point(found[i], "  ");
        t = Format("%s\n ...", t.c_str());
        for (size_t i = found.size() - 3; i < found.size(); ++i) t += point(found[i], "  ");
      } else {
        for (const FoundPoint& p : found) t += point(p, "  ");
      }
      return t;
    }
    for (const FoundPoint& p : found) t += point(p, second ? "   " : "  ");
    return t;
  };
  const char* name = ResultFeatureName(type);
  std::string t = Format("%sScan 1 %s:", "", name);
  t += points(scan1, false);
  t = Format("%s\n\nScan 2 %s:", t.c_str(), name);
  t += points(scan2, true);
  if (contour) t += Format("\n\n%d contour points common to both scans.", commonContourPoints);
  t += accurate ? "\n\nResults were acceptably accurate" : "\n\nResults were NOT acceptably accurate";
  return t;
}

// Image 2 is drawn one column after image 1, shifted back along the scan lines by the
// displacement. With width 100 and displacement 3, (10, 20) lands on (108, 20), or on (111, 17)
// when vertical.
PixelPoint Image2Point(PixelPoint p, int width, int displacement, bool vertical) {
  if (vertical) return {p.x + width + 1, p.y - displacement};
  return {p.x + width + 1 - displacement, p.y};
}

// Undoes Image2Point for clicks on image 2, so the result is in image 1 coordinates either way:
// 108 - 100 - 1 + 3 = 10.
std::optional<PixelPoint> AssistFromClick(int x, int y, int width, int height, int displacement, bool vertical) {
  if (x < 0 || y < 0 || x > 2 * width + 1 || y > height) return std::nullopt;
  if (x <= width) return PixelPoint{x, y};
  if (vertical) return PixelPoint{x - width - 1, y + displacement};
  return PixelPoint{x - width - 1 + displacement, y};
}

}  // namespace kpx::rasterbench
