/*
 * Draws the scene and what one or more heads have drawn on it as a PNG in memory. PicturePlane
 * flattens tool coordinates to two axes, Bounds finds the area to show, and Canvas holds the
 * pixels, which Png encodes at the end. Shapes are painted by dense sampling through Dot, which
 * drops whatever falls outside, and later shapes cover earlier ones, so the order of painting
 * matters.
 */
#include "kpx/headsim/render.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <png.h>

#include "kpx/headsim/geometry.h"

namespace kpx::headsim {
namespace {
constexpr double kMarginInches = 4.0;
constexpr int kMaxSide = 4096;

// Must stay three bytes in this order, because Png hands rows of these to libpng as raw RGB data.
struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb kBackground{24, 24, 24};
constexpr Rgb kSurface{150, 150, 150};
constexpr Rgb kHole{0, 0, 0};
constexpr Rgb kPaint{70, 70, 120};
constexpr Rgb kPly{150, 110, 60};
constexpr Rgb kTarget{40, 200, 60};
constexpr Rgb kBeam{255, 40, 40};
constexpr Rgb kBeamOffTool{120, 30, 30};
// The beams of further heads in a picture of several, and a spot that two
// heads both drew.
constexpr Rgb kOtherBeams[] = {{40, 200, 255}, {255, 200, 40}, {200, 80, 255}};
constexpr Rgb kDrawnTwice{255, 255, 255};

// A point of the picture's plane, in inches.
struct Flat {
  double x, y;
};

// The picture's plane: the tool seen face on, along the mean of its
// surfaces' normals (each weighted by its area, so that the strips of a
// curved tool average to its overall facing), with the largest surface's
// first edge to the right. A plate on the floor is seen from above, tool X
// to the right and Y up, as an overhead panel is; an upright panel from the
// front, its x to the right and z up. Everything is projected onto it.
class PicturePlane {
 public:
  explicit PicturePlane(const Scene& scene) {
    const Surface* largest = nullptr;
    Vec3 facing{0, 0, 0};
    for (const Surface& s : scene.surfaces) {
      // The cross product is as long as the surface's area, so the plain sum is already weighted
      // by area.
      facing = facing + Cross(s.edgeU, s.edgeV);
      if (!largest || Norm(Cross(s.edgeU, s.edgeV)) > Norm(Cross(largest->edgeU, largest->edgeV))) largest = &s;
    }
    // Without surfaces, or with normals that cancel out, the default axes stay: x to the right and
    // y up.
    if (largest == nullptr || Norm(facing) == 0) return;
    const Vec3 normal = Unit(facing);
    // Removes the part of the edge that points out of the picture; an edge with nothing left also
    // falls back to the default axes.
    const Vec3 along = largest->edgeU - Dot(largest->edgeU, normal) * normal;
    if (Norm(along) == 0) return;
    right_ = Unit(along);
    up_ = Cross(normal, right_);
  }
  Flat At(Vec3 p) const { return {Dot(p, right_), Dot(p, up_)}; }

 private:
  Vec3 right_{1, 0, 0}, up_{0, 1, 0};
};

class Canvas {
 public:
  // A width of 28 inches at 10 pixels per inch gives 281 columns. A picture over the size limit
  // keeps its scale and loses its right and lower parts, since pixels are counted from minX and
  // maxY.
  Canvas(double minX, double minY, double maxX, double maxY, int ppi)
      : minX_(minX), maxY_(maxY), ppi_(ppi),
        w_(std::clamp(int((maxX - minX) * ppi) + 1, 1, kMaxSide)),
        h_(std::clamp(int((maxY - minY) * ppi) + 1, 1, kMaxSide)),
        px_(std::size_t(w_) * h_, kBackground), drawnBy_(px_.size(), -1) {}

  // head >= 0 marks a beam pixel of that head; one another head drew too
  // turns kDrawnTwice.
  void Dot(double x, double y, Rgb c, int head = -1) {
    // Rows run downwards while y runs up: with maxY_ 10 and 10 pixels per inch, y 9.5 falls in row
    // 5.
    const int i = int(std::lround((x - minX_) * ppi_)), j = int(std::lround((maxY_ - y) * ppi_));
    if (i < 0 || i >= w_ || j < 0 || j >= h_) return;
    const std::size_t at = std::size_t(j) * w_ + i;
    // The first head to reach a pixel stays its owner, so a second head passing there again keeps
    // it white. Scene shapes pass -1 and claim nothing.
    if (head >= 0 && drawnBy_[at] >= 0 && drawnBy_[at] != head) c = kDrawnTwice;
    if (head >= 0 && drawnBy_[at] < 0) drawnBy_[at] = head;
    px_[at] = c;
  }
  void Line(double x0, double y0, double x1, double y1, Rgb c, int head = -1) {
    const double len = std::hypot(x1 - x0, y1 - y0) * ppi_;
    // Two samples per pixel leave no gaps: 3 inches at 10 pixels per inch take 60 steps. The cap
    // bounds the work for very long strokes, and the minimum of 1 avoids dividing by zero.
    const int n = std::max(1, int(std::min(len * 2, 1e5)));
    for (int k = 0; k <= n; ++k) Dot(x0 + (x1 - x0) * k / n, y0 + (y1 - y0) * k / n, c, head);
  }
  void Circle(double cx, double cy, double r, Rgb c, bool fill) {
    const double step = 0.5 / ppi_;
    for (double y = cy - r; y <= cy + r; y += step)
      for (double x = cx - r; x <= cx + r; x += step) {
        const double d = std::hypot(x - cx, y - cy);
        // An outline takes samples within half a pixel of the radius on either side, a ring about
        // one pixel wide.
        if (fill ? d <= r : std::abs(d - r) < step) Dot(x, y, c);
      }
  }
  void Fill(const PicturePlane& plane, const Surface& s, Rgb c) {
    // Half-pixel steps expressed as fractions of each edge; a 20 inch edge at 10 pixels per inch
    // is walked in steps of 0.0025.
    const double du = 0.5 / (ppi_ * Norm(s.edgeU)), dv = 0.5 / (ppi_ * Norm(s.edgeV));
    for (double u = 0; u <= 1; u += du)
      for (double v = 0; v <= 1; v += dv) {
        const Flat p = plane.At(s.corner + u * s.edgeU + v * s.edgeV);
        Dot(p.x, p.y, c);
      }
  }
  void Line(Flat a, Flat b, Rgb c, int head = -1) { Line(a.x, a.y, b.x, b.y, c, head); }
  std::vector<uint8_t> Png() const;

 private:
  // The order of these members matters: px_ is sized from w_ and h_, and drawnBy_ from px_.
  double minX_, maxY_;
  int ppi_, w_, h_;
  std::vector<Rgb> px_;
  std::vector<int> drawnBy_;
};

void AppendBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void NoFlush(png_structp) {}

std::vector<uint8_t> Canvas::Png() const {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // On an error libpng jumps back to this setjmp, which then returns nonzero, and the result is an
  // empty vector. png and info are not reassigned after it, so they can still be released here.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, w_, h_, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int j = 0; j < h_; ++j)
    png_write_row(png, reinterpret_cast<png_const_bytep>(&px_[std::size_t(j) * w_]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void Bounds(const Scene& scene, const PicturePlane& plane, double& minX, double& minY, double& maxX,
            double& maxY) {
  // Starting from inverted infinities lets the first point set all four limits. If no point came,
  // minX is still above maxX and a unit square is used, 9 by 9 inches with the margins.
  minX = minY = std::numeric_limits<double>::infinity();
  maxX = maxY = -minX;
  auto grow = [&](Vec3 point) {
    const Flat p = plane.At(point);
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  };
  for (const Surface& s : scene.surfaces) {
    grow(s.corner), grow(s.corner + s.edgeU), grow(s.corner + s.edgeV), grow(s.corner + s.edgeU + s.edgeV);
  }
  // Drawn spots do not widen the picture, so beams that land far off the tool are cut at its edge.
  for (const Target& t : scene.targets) grow(t.centre);
  if (minX > maxX) minX = minY = 0, maxX = maxY = 1;
  minX -= kMarginInches, minY -= kMarginInches, maxX += kMarginInches, maxY += kMarginInches;
}
}  // namespace

std::vector<uint8_t> RenderDrawingPng(const Scene& scene, const std::vector<DrawnSpot>& drawn,
                                      int pixelsPerInch) {
  return RenderDrawingsPng(scene, {drawn}, pixelsPerInch);
}

std::vector<uint8_t> RenderDrawingsPng(const Scene& scene,
                                       const std::vector<std::vector<DrawnSpot>>& drawings,
                                       int pixelsPerInch) {
  const PicturePlane plane(scene);
  double minX, minY, maxX, maxY;
  Bounds(scene, plane, minX, minY, maxX, maxY);
  Canvas c(minX, minY, maxX, maxY, std::clamp(pixelsPerInch, 1, 64));
  for (const Surface& s : scene.surfaces) c.Fill(plane, s, kSurface);
  for (const Patch& p : scene.patches)
    for (std::size_t i = 0; i < p.corners.size(); ++i)
      c.Line(plane.At(p.corners[i]), plane.At(p.corners[(i + 1) % p.corners.size()]), kPly);
  for (const PaintedLine& l : scene.lines) c.Line(plane.At(l.from), plane.At(l.to), kPaint);
  for (const Hole& h : scene.holes) {
    const Flat at = plane.At(h.centre);
    c.Circle(at.x, at.y, h.diameter / 2, kHole, true);
  }
  for (const Target& t : scene.targets) {
    const Flat at = plane.At(t.centre);
    // The ring has a radius of at least 0.6 inch so that small targets stay visible; a 0.25 inch
    // target gets a disc of radius 0.125 inside it.
    c.Circle(at.x, at.y, std::max(t.diameter / 2, 0.6), kTarget, false);
    c.Circle(at.x, at.y, t.diameter / 2, kTarget, true);
  }
  for (std::size_t head = 0; head < drawings.size(); ++head) {
    const std::vector<DrawnSpot>& drawn = drawings[head];
    // The further colours repeat after three, so head 4 looks like head 1.
    const Rgb beam = head == 0 ? kBeam : kOtherBeams[(head - 1) % std::size(kOtherBeams)];
    for (std::size_t i = 1; i < drawn.size(); ++i) {
      const DrawnSpot& a = drawn[i - 1];
      const DrawnSpot& b = drawn[i];
      // The laser flag of a spot belongs to the stroke that arrives at it, so a blanked move
      // leaves no line. Starting at 1 also lets an empty or single-spot drawing pass without
      // strokes.
      if (b.point.laser)
        c.Line(plane.At(a.tool), plane.At(b.tool), a.onTool && b.onTool ? beam : kBeamOffTool,
               static_cast<int>(head));
    }
  }
  return c.Png();
}

}  // namespace kpx::headsim

namespace kpx::headsim {

std::vector<uint8_t> SimulatedHead::RenderPng(int pixelsPerInch) const {
  return RenderDrawingPng(scene_, DrawnRecord(), pixelsPerInch);
}

}  // namespace kpx::headsim
