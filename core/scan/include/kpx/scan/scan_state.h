// What the scans remember between one scan and the next: the galvo lag, the
// raster-failed flag and the last raster's box, grid and centroid. One
// ScanState belongs to the program that scans (the server, the testbed, the
// console) and is passed to every scan; nothing here is process-wide.
#pragma once

namespace kpx::scan {

// The galvo lag before anything was measured: a head of the usual speed.
inline constexpr int kDefaultGalvoLag = 3;

struct GridPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const GridPoint&, const GridPoint&) = default;
};

// The box of the returns of the last raster, in galvo steps.
struct RasterBox {
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
  int width = 0, height = 0;
};

struct ScanState {
  // Photodetector samples that pass while the galvos respond: measured at
  // start-up, refined by every accepted raster.
  int galvoLag = kDefaultGalvoLag;
  // Set when a first raster did not hold the whole target.
  bool rasterFailed = false;
  RasterBox lastBox;
  GridPoint gridOrigin, gridEnd;
  GridPoint centroid;
};

}  // namespace kpx::scan
