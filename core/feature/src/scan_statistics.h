// The statistics file of a feature scan.
#pragma once

#include <string>
#include <vector>

#include "kpx/feature/feature_scan.h"
#include "kpx/feature/raster_images.h"
#include "kpx/featureproc/featureproc.h"

namespace kpx::feature {

struct PassReport {
  featureproc::FeatureResult found;
  std::vector<GalvoPoint> galvo;  // one per found point
};

std::vector<GalvoPoint> PassGalvoPoints(const FeatureRasterScan& scan, const featureproc::FeatureResult& found);

// The text of Feature_scan_results.txt.
std::string ScanStatisticsText(int type, const FeatureRasterScan& scan, int galvoLag, const PassReport (&passes)[2]);
// Writes it anew; false when the file cannot be written.
bool WriteScanStatistics(const std::string& nativePath, int type, const FeatureRasterScan& scan, int galvoLag,
                         const PassReport (&passes)[2]);

}  // namespace kpx::feature
