/*
 * Turns the outcome of a two-pass feature scan into a plain text report and writes it to a file.
 * PassGalvoPoints first converts a pass's image points to galvo points, index for index, and the
 * caller keeps both in a PassReport. ScanStatisticsText then puts a header with the raster's size,
 * step and lag before one block per pass, and WriteScanStatistics stores that text. The printing
 * code indexes both lists with the same number, so galvo must be at least as long as the points
 * printed.
 */
#include "scan_statistics.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace kpx::feature {

namespace {

constexpr size_t kContourEnds = 3;  // points shown at each end of a contour

// Text beyond 159 characters is cut off by snprintf. The values pass through C varargs, so strings
// must come as c_str().
std::string Format(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void PointLines(std::string& out, const PassReport& pass, size_t points) {
  for (size_t i = 0; i < points; ++i) {
    const featureproc::ImagePoint p = pass.found.points[i];
    out += Format("  Pt %d image coordinates: [%.1f, %.1f]\n", static_cast<int>(i + 1), p.x, p.y);
  }
  for (size_t i = 0; i < points; ++i)
    out += Format("  Pt %d galvo coordinates: [%d, %d]\n", static_cast<int>(i + 1), pass.galvo[i].x, pass.galvo[i].y);
}

// The first and the last few of a contour's points, in the given layout.
template <typename Line>
void ContourLines(std::string& out, size_t count, Line line) {
  const size_t head = std::min(kContourEnds, count);
  for (size_t i = 0; i < head; ++i) out += line(i);
  if (count > 2 * kContourEnds) out += "                      ...\n";
  // Starting no earlier than head keeps short contours from repeating points: 5 points print as
  // 0-2 then 3-4, while 7 print as 0-2, the dots, then 4-6.
  for (size_t i = std::max(head, count > kContourEnds ? count - kContourEnds : count); i < count; ++i) out += line(i);
}

void PassBlock(std::string& out, int scanNumber, int type, const PassReport& pass) {
  const std::string_view name = FeatureName(type);
  const auto& points = pass.found.points;
  // The first point decides for the whole pass; later points are printed without a check of their
  // own.
  const bool found = pass.found.count > 0 && !points.empty() && points[0].Present();
  if (!found) {
    out += Format("Scan %d %s: ***not found***\n", scanNumber, std::string(name).c_str());
  } else if (type == kEdge || type == kLine) {
    out += Format("Scan %d Edge points:\n", scanNumber);
    // The cap is an upper limit only, so a result with fewer points prints just those it has.
    PointLines(out, pass, std::min(points.size(), size_t(type == kEdge ? 2 : 3)));
  } else if (type == kRawContour) {
    out += Format("Scan %d %s points:\n", scanNumber, std::string(name).c_str());
    out += "  Image coordinates:\n";
    ContourLines(out, points.size(), [&](size_t i) {
      return Format("                     [%.1f, %.1f]\n", points[i].x, points[i].y);
    });
    out += "  Galvo coordinates:\n";
    ContourLines(out, points.size(), [&](size_t i) {
      return Format("                     [%d, %d]\n", pass.galvo[i].x, pass.galvo[i].y);
    });
  } else {
    out += Format("Scan %d %s point:\n", scanNumber, std::string(name).c_str());
    out += Format("  Image coordinates: [%.1f, %.1f]\n", points[0].x, points[0].y);
    out += Format("  Galvo coordinates: [%d, %d]\n", pass.galvo[0].x, pass.galvo[0].y);
  }
  out += "\n";
}

}  // namespace

std::vector<GalvoPoint> PassGalvoPoints(const FeatureRasterScan& scan, const featureproc::FeatureResult& found) {
  std::vector<GalvoPoint> out;
  // An absent point still gets a default entry, which keeps the indices of both lists in step.
  for (const featureproc::ImagePoint& p : found.points) out.push_back(p.Present() ? ToGalvo(scan, p) : GalvoPoint{});
  return out;
}

std::string ScanStatisticsText(int type, const FeatureRasterScan& scan, int galvoLag, const PassReport (&passes)[2]) {
  std::string out = Format("%s SCAN STATISTICS\n", Upper(FeatureName(type)).c_str());
  out += "\n";
  out += Format("Size:       %d x %d samples\n", scan.width, scan.height);
  out += Format("Resolution: %d laser steps per sample\n", scan.step);
  out += Format("Galvo Lag:  %d samples\n", galvoLag);
  out += "\n";
  for (int i = 0; i < 2; ++i) PassBlock(out, i + 1, type, passes[i]);
  return out;
}

bool WriteScanStatistics(const std::string& nativePath, int type, const FeatureRasterScan& scan, int galvoLag,
                         const PassReport (&passes)[2]) {
  // Binary mode keeps the line ends as bare newlines on every platform.
  std::ofstream file(nativePath, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << ScanStatisticsText(type, scan, galvoLag, passes);
  return static_cast<bool>(file);
}

}  // namespace kpx::feature
