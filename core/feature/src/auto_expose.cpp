// The automatic exposure: the PMT at medium gain, then at the gain the first
// raster calls for; when even the lowest gain saturates, the photodiode with
// its own gain. Every step judges one raster of the caller's.
#include <vector>

#include "kpx/feature/feature_scan.h"
#include "kpx/hw/photodetector.h"

namespace kpx::feature {

namespace {

constexpr double kPhotodiodeTarget = 0.99;
constexpr double kDarkestPmtGain = 2000000.0;
constexpr double kPhotodiodeDarkFactor = 5.0;
constexpr double kPhotodiodeSaturatedFactor = 0.2;
constexpr double kPhotodiodeFinalSaturatedFactor = 0.8;

}  // namespace

hw::Exposure FeatureScanner::Expose(const RasterRequest& request, double target, bool& overload) {
  FeatureRasterScan scan;
  overload = FeatureRaster(request, scan).error != 0;
  if (overload) return {hw::kExposureSaturated, 0.0};
  std::vector<uint16_t> levels;
  levels.reserve(scan.cells.size() * 2);
  for (const RasterCell& c : scan.cells) levels.push_back(c.forward), levels.push_back(c.backward);
  return hw::Photodetector::EvaluateExposure(levels, target);
}

int FeatureScanner::AutoExpose(const RasterRequest& request) {
  hw::Photodetector& pd = head_.photodetector();
  const hw::PmtSettings& pmt = pd.Settings();
  bool overload = false;
  pd.SetPmtEnable(true);
  pd.SetPmtGain(pmt.medGain);

  hw::Exposure e = Expose(request, pmt.kSlack, overload);
  if (e.code == hw::kExposureGood) {
    pd.SetPmtGain(pd.Gain() * e.factor);
    return kExposeGood;
  }
  pd.SetPmtGain(e.code == hw::kExposureDark ? pmt.highGain : pmt.lowGain);

  e = Expose(request, pmt.kSlack, overload);
  if (e.code == hw::kExposureGood) {
    pd.SetPmtGain(pd.Gain() * e.factor);
    return kExposeGood;
  }
  if (e.code == hw::kExposureDark) {
    pd.SetPmtGain(kDarkestPmtGain);
    return kExposeDark;
  }
  pd.SetPmtEnable(false);
  double scale = pd.SetPhotodiodeGain(pmt.initialPdScale);

  e = Expose(request, kPhotodiodeTarget, overload);
  if (e.code == hw::kExposureGood) {
    pd.SetPhotodiodeGain(scale * e.factor);
    return kExposeGood;
  }
  scale = pd.SetPhotodiodeGain(scale * (e.code == hw::kExposureDark ? kPhotodiodeDarkFactor : kPhotodiodeSaturatedFactor));

  e = Expose(request, kPhotodiodeTarget, overload);
  if (overload) return kExposeOverload;
  // A last raster that is still dark keeps the scale: the brightest the
  // photodiode was asked for already.
  if (e.code == hw::kExposureGood) scale *= e.factor;
  if (e.code == hw::kExposureSaturated) scale *= kPhotodiodeFinalSaturatedFactor;
  pd.SetPhotodiodeGain(scale);
  return e.code;
}

}  // namespace kpx::feature
