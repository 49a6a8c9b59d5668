// The two shortcuts that keep multi-projector clipping fast must never change
// an answer: the aim estimate must bound the full aim, and the fixed-point
// writer must print what printf prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aim_estimate.h"
#include "aim_model.h"
#include "fixed_format.h"
#include "kpx/projection/aim.h"

namespace kpx::projection {
namespace {

std::string Printf12(double v) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.12f", v);
  return buffer;
}

std::string Fixed12(double v) {
  char buffer[400];
  char* end = detail::WriteFixed12(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}

TEST(WriteFixed12, PrintsWhatPrintfPrints) {
  const double cases[] = {
      0.0, -0.0, 1.0, -1.0, 0.5, 123.456, -987.654321, 1e-13, -1e-13, 4e-13, 5e-13, 6e-13,
      0.0001220703125,         // 2^-13: a tie at the thirteenth decimal, rounds to even (down)
      0.0003662109375,         // 3 * 2^-13: a tie that rounds up
      -0.0001220703125, 9999999.999999999, 9999999.9999999995, 1e7, -1e7, 12345678.9, 1e300,
      -1e300, 5e-324, 2.5e-12, 1.5e-12, 0.1, 0.2, 0.3, 1.0 / 3, 199.99999999999997};
  for (const double v : cases) EXPECT_EQ(Fixed12(v), Printf12(v)) << v;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coordinate(-5000, 5000);
  std::uniform_int_distribution<int> power(-14, 6);
  for (int i = 0; i < 200000; ++i) {
    const double v = coordinate(rng) * std::pow(10.0, power(rng)) / 5000;
    ASSERT_EQ(Fixed12(v), Printf12(v)) << v;
  }
  // Dyadic values with many decimals, where ties are common.
  for (int i = 0; i < 20000; ++i) {
    const double v = std::ldexp(static_cast<double>(rng() % 4096) - 2048, -(int)(rng() % 30));
    ASSERT_EQ(Fixed12(v), Printf12(v)) << v;
  }
}

// Projector vectors with constants up to a few times those of a real head,
// and points in front of it from near to far, in the field and beyond it.
TEST(AimEstimate, BoundsTheFullAim) {
  std::mt19937_64 rng(3);
  auto within = [&](double limit) {
    return std::uniform_real_distribution<double>(-limit, limit)(rng);
  };
  const MirrorGeometry geometry = SetupMirrorGeometry(config::SystemType::KPX1, 1);
  int checked = 0, inField = 0;
  for (int k = 0; k < 400; ++k) {
    ProjectorVector v;
    v.alpha = within(0.01), v.beta = within(0.01);
    v.epsilon = within(0.005), v.gamma = within(0.005), v.rho = within(0.005);
    v.fy = within(0.3), v.fz = within(0.3);
    const detail::AimModel model(v, geometry);
    const detail::AimEstimator estimator(v, geometry);
    detail::FramePoints frames;
    std::vector<detail::AimEstimate> single, batch;
    for (int i = 0; i < 250; ++i) {
      const double w = -std::uniform_real_distribution<double>(8, 600)(rng);
      const double u = within(1.6) * -w, vv = within(1.6) * -w;
      const detail::AimEstimate e = estimator.At(u, vv, w);
      frames.Add({u, vv, w});
      single.push_back(e);
      if (!e.usable) continue;
      const AimResult aim = detail::Aim(model, u, vv, w);
      ++checked;
      inField += std::fabs(aim.x) < 0.5236 && std::fabs(aim.y) < 0.5236;
      if (e.SurelyBeyond(0.5235987755982988)) {
        EXPECT_FALSE(std::fabs(aim.x) < 0.5235987755982988 && std::fabs(aim.y) < 0.5235987755982988)
            << u << " " << vv << " " << w;
        continue;
      }
      EXPECT_LE(std::fabs(aim.x - e.x), e.margin) << u << " " << vv << " " << w;
      EXPECT_LE(std::fabs(aim.y - e.y), e.margin) << u << " " << vv << " " << w;
      EXPECT_LE(e.LeastRadius2(), aim.x * aim.x + aim.y * aim.y);
      EXPECT_GE(e.GreatestRadius2(), aim.x * aim.x + aim.y * aim.y);
    }
    // Several at a time (250 points: full lanes and a remainder) as one by one.
    estimator.All(frames, batch);
    ASSERT_EQ(batch.size(), single.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      ASSERT_EQ(batch[i].usable, single[i].usable) << i;
      ASSERT_DOUBLE_EQ(batch[i].x, single[i].x) << i;
      ASSERT_DOUBLE_EQ(batch[i].y, single[i].y) << i;
    }
  }
  EXPECT_GT(checked, 50000);
  EXPECT_GT(inField, 10000);
}

TEST(AimEstimate, DeclinesWhatItCannotBound) {
  const MirrorGeometry geometry = SetupMirrorGeometry(config::SystemType::KPX1, 1);
  ProjectorVector v;
  EXPECT_FALSE(detail::AimEstimator(v, geometry).At(0, 0, 1).usable);   // behind the head
  EXPECT_FALSE(detail::AimEstimator(v, geometry).At(0, 0, -3).usable);  // at the mirrors
  EXPECT_TRUE(detail::AimEstimator(v, geometry).At(0, 0, -100).usable);
  v.epsilon = 0.05;  // far beyond any head's constants
  EXPECT_FALSE(detail::AimEstimator(v, geometry).At(0, 0, -100).usable);
}

}  // namespace
}  // namespace kpx::projection
