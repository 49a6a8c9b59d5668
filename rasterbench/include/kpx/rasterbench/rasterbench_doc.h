// The scanning testbed's document: the head, the scan box the operator drags,
// the scan parameters, the last raster with what is shown of it, the assist
// point and the last analysis. It knows no window; every command returns the
// messages the window is to show.
//
// Threads: the raster and the auto-focus may run on a worker thread while the
// window repaints. Everything the window reads is behind one mutex: Picture()
// copies it, and the worker publishes each line of a raster as it arrives
// (Generation() counts the changes). Commands themselves run one at a time:
// the window starts none while one is running. The scan box and the drag are
// the window thread's alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kpx/config/settings.h"
#include "kpx/feature/feature_scan.h"
#include "kpx/hw/head.h"
#include "kpx/rasterbench/scan_display.h"
#include "kpx/scan/scan_box.h"
#include "kpx/scan/scan_state.h"

namespace kpx::rasterbench {

struct Message {
  std::string caption;
  std::string text;
};

// The window's copy of what to draw.
struct Picture {
  uint64_t generation = 0;
  bool scanning = false;
  int linesDone = 0;  // of the raster running; 0 while the gain is set
  int lines = 0;
  bool vertical = false;
  int displacement = 0;  // pixels between the two passes along the lines
  ScanDisplay display;
  PixelPoint assist;
  // Where the last analysis found its points, image pixels (1-based), in
  // image 1 and in image 2.
  std::vector<FoundPoint> found1, found2;
};

struct Analysis {
  int type = 0;
  std::string text;
  bool accurate = false;
  std::vector<FoundPoint> scan1, scan2;
  // What both scans agree on, in galvo steps: the feature's position.
  std::vector<FoundPoint> agreed;
};

class RasterBenchDoc {
 public:
  RasterBenchDoc(hw::Head& head, config::Settings& settings);
  ~RasterBenchDoc();
  RasterBenchDoc(const RasterBenchDoc&) = delete;
  RasterBenchDoc& operator=(const RasterBenchDoc&) = delete;

  // The head as the server sets it up, the scan box at the field centre with
  // the galvos there and the laser on.
  void Start();
  // The scan-box display ended and the laser off.
  void Close();

  // The galvo lag (samples) the next raster assumes; Start measures it from
  // the head's sampling speed and every scan refines it from its two passes.
  // An unpaced simulated head has no speed to measure it from.
  void SetGalvoLag(int samples);
  int GalvoLag() const;

  ScanParameters Parameters() const;
  void SetParameters(const ScanParameters& p);

  void ToggleLaser();
  bool LaserFlag() const { return laserFlag_; }

  // The mouse drag that places (left button) or sizes (right button) the
  // scan box; dx, dy in pixels from where the drag started.
  void BeginDrag();
  void Drag(int dx, int dy, bool resize);
  void EndDrag();
  bool Dragging() const { return dragging_; }
  const scan::ScanBox& Box() const { return box_; }
  // The box centred on a point, with the galvos there (the next scan looks
  // there), as the server's DO_SCAN_BOX_XYZ places it on a point of the tool.
  void CentreBoxAt(int x, int y);

  // The commands. Scan and AutoFocus may run on a worker thread.
  std::vector<Message> Scan();
  std::vector<Message> AutoFocus();
  std::vector<Message> Analyse(int type);
  std::vector<Message> Statistics() const;
  std::vector<Message> Save(const std::string& stem) const;

  bool HasScan() const;
  // A click at (x, y) in the images, image origin removed.
  void SetAssistFromClick(int x, int y);
  void ClearAssist();

  Picture Snapshot() const;
  uint64_t Generation() const { return generation_.load(); }
  std::optional<Analysis> LastAnalysis() const;
  // The last raster as scanned (empty when there is none).
  feature::FeatureRasterScan ScanData() const;
  // The sample images of a raster as the display and the files take them.
  static SampleImages Samples(const feature::FeatureRasterScan& scan, bool interlace);

 private:
  void Publish();
  void SetLaser(bool on);

  hw::Head& head_;
  config::Settings& settings_;
  scan::ScanState state_;
  feature::FeatureRasterScan scannerLast_;  // the scanner's, unused here
  scan::ScanBox box_;
  bool laserFlag_ = false;
  bool dragging_ = false;

  mutable std::mutex mutex_;
  std::atomic<uint64_t> generation_{0};
  ScanParameters parameters_;
  bool scanning_ = false;
  int linesDone_ = 0, lines_ = 0;
  bool interlaced_ = false;  // of the scan shown
  feature::FeatureRasterScan scan_;  // finished, or being filled while scanning_
  ScanDisplay display_;
  PixelPoint assist_;
  int lag_ = 0;  // galvo lag, samples
  int usPerPixel_ = 0;
  double gain_ = 0, voltage_ = 0, scale_ = 0;
  std::string channel_ = "PMT";
  std::optional<Analysis> analysis_;
};

}  // namespace kpx::rasterbench
