/*
 * Keeps the testbed's state and drives the head through scans, focusing and box drags, then
 * analyses, describes or saves the result. A scan fills the shared data under mutex_, while
 * Snapshot hands the window a copy to draw; generation_ goes up with each line and through
 * Publish, which tells the window to ask again. Analysis, statistics and saving need a finished
 * scan and answer with a message otherwise. Problems are returned as messages for the caller to
 * show. Start has to come first, as it sets up the ports and centres the box.
 */
#include "kpx/rasterbench/rasterbench_doc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kpx/feature/pass_combination.h"
#include "kpx/feature/raster_images.h"
#include "kpx/featureproc/featureproc.h"
#include "kpx/hw/display_ops.h"
#include "kpx/hw/focus_motor.h"
#include "kpx/hw/port_map.h"
#include "kpx/scan/galvo_lag.h"

namespace kpx::rasterbench {

namespace {

constexpr int kFieldCentre = 32768;
constexpr int kFieldEnd = 65535;
// 2048 x 2048: a scan this size takes some eight minutes on a paced head;
// a larger one would run for hours and its copies would not fit in memory.
constexpr long long kMaxScanPixels = 2048LL * 2048;
constexpr const char* kScanCaption = "Scan Results";
constexpr const char* kFocusCaption = "Autofocus problems";
constexpr const char* kResultsCaption = "Find Feature Results";
constexpr const char* kProgramCaption = "Scanning Testbed";

// The first call writes nothing and returns the length, the second fills a string of that size;
// the + 1 covers the closing zero, which std::string has room for. If the first call fails, n is
// negative and the result is empty.
std::string Format(const char* format, auto... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string s(static_cast<size_t>(std::max(n, 0)), '\0');
  std::snprintf(s.data(), s.size() + 1, format, args...);
  return s;
}

// Null means there is nothing to report, which includes codes not listed. Of these three, only the
// overload stops a scan; the other two go out as warnings beside a finished one.
const char* SetupProblem(int result) {
  switch (result) {
    case feature::kExposeOverload: return "Can't perform the scan: Photosensor overload (PMT_GAIN_ERROR)";
    case feature::kExposeDark: return "Couldn't optimally set gain: Not enough light reflected (PMT_GAIN_TOO_LOW)";
    case feature::kExposeSaturated:
      return "Couldn't optimally set gain: Too much light reflected (PMT_GAIN_TOO_HIGH)";
    default: return nullptr;
  }
}

const char* FocusProblem(int result) {
  switch (result) {
    case feature::kExposeOverload: return "Can't auto-focus: Photosensor overload (PMT_GAIN_ERROR)";
    case feature::kExposeDark: return "Can't auto-focus: Not enough light reflected (PMT_GAIN_TOO_LOW)";
    case feature::kExposeSaturated: return "Can't auto-focus: Too much light reflected (PMT_GAIN_TOO_HIGH)";
    case feature::kFocusNoDetector: return "Can't auto-focus: this head has no analog photodetector";
    default: return nullptr;
  }
}

// samples may hold no more than width * height values. A newly created matrix is continuous, so
// one copy from row 0 fills all the rows.
cv::Mat ImageOf(const std::vector<uint16_t>& samples, int width, int height) {
  cv::Mat image(height, width, CV_16UC1);
  std::copy(samples.begin(), samples.end(), image.ptr<uint16_t>(0));
  return image;
}

}  // namespace

RasterBenchDoc::RasterBenchDoc(hw::Head& head, config::Settings& settings) : head_(head), settings_(settings) {
  parameters_.xSize = box_.Width(settings_.scan);
  parameters_.ySize = box_.Height(settings_.scan);
}

RasterBenchDoc::~RasterBenchDoc() = default;

void RasterBenchDoc::Start() {
  hw::Ports& ports = head_.ports();
  ports.InitPorts();
  hw::FocusMotor(head_.focus(), settings_).CheckFocusAtStartup();
  hw::PhotodetectorIdle(head_, settings_.scan.pmtTargetScale);
  SetGalvoLag(scan::MeasureGalvoLag(ports));
  // The box and the galvos get the same centre, because a scan takes its centre from the galvos
  // and the outline is drawn from the box.
  box_.CentreScanBox(kFieldCentre, kFieldCentre);
  ports.MoveGalvos(kFieldCentre, kFieldCentre);
  laserFlag_ = true;
  SetLaser(true);
}

// Darkens the laser without touching laserFlag_, whatever the operator had chosen.
void RasterBenchDoc::Close() {
  if (dragging_) hw::StopDisplay(head_);
  dragging_ = false;
  SetLaser(false);
}

void RasterBenchDoc::SetLaser(bool on) { hw::SetLaser(head_, on); }

void RasterBenchDoc::SetGalvoLag(int samples) {
  const std::lock_guard lock(mutex_);
  // A negative lag becomes 0. Scanning works with state_ and the readers take lag_ under the lock,
  // so a change has to reach both.
  state_.galvoLag = std::max(0, samples);
  lag_ = state_.galvoLag;
}

int RasterBenchDoc::GalvoLag() const {
  const std::lock_guard lock(mutex_);
  return lag_;
}

ScanParameters RasterBenchDoc::Parameters() const {
  const std::lock_guard lock(mutex_);
  return parameters_;
}

void RasterBenchDoc::SetParameters(const ScanParameters& p) {
  const std::lock_guard lock(mutex_);
  parameters_ = p;
}

// laserFlag_ is the operator's choice. Drags and focusing switch the laser itself and go back to
// this flag afterwards.
void RasterBenchDoc::ToggleLaser() {
  laserFlag_ = !laserFlag_;
  SetLaser(laserFlag_);
}

void RasterBenchDoc::BeginDrag() {
  // The outline's download sequence leaves the laser line off: the laser
  // goes on once the outline is there.
  box_.SetupScanBox(head_, settings_.scan);
  SetLaser(true);
  dragging_ = true;
}

void RasterBenchDoc::Drag(int dx, int dy, bool resize) {
  if (!dragging_) return;
  // Turns the mouse distance into galvo steps before the box sees it.
  const int stepX = DragStep(dx), stepY = DragStep(dy);
  if (resize) {
    box_.ResizeScanBox(head_, settings_.scan, stepX, stepY);
    // The next scan covers the box as sized.
    const std::lock_guard lock(mutex_);
    parameters_.xSize = box_.Width(settings_.scan);
    parameters_.ySize = box_.Height(settings_.scan);
  } else {
    box_.MoveScanBox(head_, stepX, stepY);
  }
}

void RasterBenchDoc::CentreBoxAt(int x, int y) {
  // Clamping comes before the casts to 16 bits, which would wrap 70000 to 4464. The centre alone
  // is held in the field: a box around it may reach outside, which Scan checks.
  x = std::clamp(x, 0, kFieldEnd);
  y = std::clamp(y, 0, kFieldEnd);
  box_.CentreScanBox(x, y);
  head_.ports().MoveGalvos(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

void RasterBenchDoc::EndDrag() {
  if (!dragging_) return;
  hw::StopDisplay(head_);
  // The next scan or focus run works where the galvos stand, so they are left at the box centre.
  head_.ports().MoveGalvos(static_cast<uint16_t>(box_.centreX), static_cast<uint16_t>(box_.centreY));
  dragging_ = false;
  SetLaser(laserFlag_);
}

SampleImages RasterBenchDoc::Samples(const feature::FeatureRasterScan& scan, bool interlace) {
  SampleImages s;
  s.width = scan.width;
  s.height = scan.height;
  const size_t n = static_cast<size_t>(scan.width) * scan.height;
  // A raster with fewer cells than its size calls for gives an empty result instead of reading
  // past the end.
  if (scan.cells.size() < n) return {};
  s.sample1.resize(n);
  s.sample2.resize(n);
  for (int row = 0; row < scan.height; ++row)
    for (int column = 0; column < scan.width; ++column) {
      const size_t i = static_cast<size_t>(row) * scan.width + column;
      const feature::RasterCell& c = scan.cells[i];
      // An interlaced raster runs every other line backward: image 1 takes
      // each line from the pass that covered it.
      const int line = scan.linesAlongY ? column : row;
      s.sample1[i] = interlace && line % 2 == 1 ? c.backward : c.forward;
      s.sample2[i] = c.backward;
    }
  return s;
}

// Checks the area, clears the old scan, sets the exposure, runs the raster and then builds the
// images and the new lag. The checks return before anything is cleared, so a refused scan leaves
// the previous one in place.
std::vector<Message> RasterBenchDoc::Scan() {
  std::vector<Message> messages;
  if (dragging_) EndDrag();
  SetLaser(laserFlag_);
  // Read after EndDrag, which may have moved the galvos to the box centre.
  const hw::GalvoPoint at = hw::CurrentGalvoPosition(head_);
  const ScanParameters p = Parameters();
  const int pixel = PixelSizeFor(p);
  // Whole pixels only: 500 steps at 3 per pixel give 166 pixels, and the last 2 steps are not
  // scanned.
  const int width = p.xSize / pixel, height = p.ySize / pixel;
  if (p.xSize < 1 || p.ySize < 1 || width < 1 || height < 1)
    return {{kScanCaption, Format("The scan area of %d x %d laser steps is smaller than one pixel of %d steps: "
                                  "make the box or the pixel size fit.",
                                  p.xSize, p.ySize, pixel)}};
  // Widened before multiplying, since 65535 x 65535 pixels would overflow a 32-bit int.
  if (static_cast<long long>(width) * height > kMaxScanPixels)
    return {{kScanCaption, Format("A scan of %d x %d pixels is more than this program holds (%lld pixels): "
                                  "make the pixel size larger or the box smaller.",
                                  width, height, kMaxScanPixels)}};
  // With a centre of 32768 and 495 steps, the area runs from 32521 to 33015. A centre of 100 would
  // give -147 and be refused.
  const int x0 = at.x - p.xSize / 2, y0 = at.y - p.ySize / 2;
  if (x0 < 0 || y0 < 0 || x0 + p.xSize - 1 > kFieldEnd || y0 + p.ySize - 1 > kFieldEnd)
    return {{kScanCaption, Format("The scan area [%d, %d] - [%d, %d] does not lie inside the field (0 - 65535): "
                                  "move the box or make it smaller.",
                                  x0, y0, x0 + p.xSize - 1, y0 + p.ySize - 1)}};

  {
    // Old points, images and raster go in one locked step, so a snapshot cannot pair them with the
    // new scan. While scanning_ is set, analysis, statistics and saving hold off. A vertical scan
    // has as many lines as the raster has columns.
    const std::lock_guard lock(mutex_);
    assist_ = {};
    analysis_.reset();
    scan_ = {};
    display_ = {};
    interlaced_ = p.interlace;
    scanning_ = true;
    linesDone_ = 0;
    lines_ = p.vertical ? width : height;
  }
  Publish();

  feature::FeatureFiles none;
  feature::FeatureScanner scanner(head_, settings_, state_, scannerLast_, none);
  const int setup = scanner.AutoExpose({at.x, at.y, p.vertical, false, width / 2, height / 2, 2 * pixel});
  feature::FeatureRasterScan raster;
  feature::RasterOutcome outcome;
  // Too little or too much light still lets the raster run; the warning is added after it.
  if (setup != feature::kExposeOverload) {
    hw::Photodetector& pd = head_.photodetector();
    const bool pmt = head_.ports().HasAnalogPhotodetector() &&
                     head_.ports().ReadPortBit(hw::kPortAnalogCtl, hw::kBitPmtEnable);
    {
      // Kept as the exposure left them, for Statistics to report later.
      const std::lock_guard lock(mutex_);
      channel_ = pmt ? "PMT" : "PD";
      gain_ = pd.Gain();
      voltage_ = pd.ControlVoltage();
      scale_ = pd.PhotodiodeScale();
    }
    feature::RasterRequest request{at.x, at.y, p.vertical, p.interlace, width, height, pixel};
    // Each line goes to the window as it arrives.
    // Each line goes to the window as it arrives: the raster's shape once,
    // then only the cells of the line, so that a line costs what it holds.
    request.lineDone = [this](const feature::FeatureRasterScan& filling, int line) {
      {
        const std::lock_guard lock(mutex_);
        if (scan_.cells.size() != filling.cells.size()) {
          scan_ = filling;
        } else if (filling.linesAlongY) {
          for (int row = 0; row < filling.height; ++row) {
            const size_t i = static_cast<size_t>(row) * filling.width + line;
            scan_.cells[i] = filling.cells[i];
          }
        } else {
          const auto first = filling.cells.begin() + static_cast<std::ptrdiff_t>(line) * filling.width;
          std::copy(first, first + filling.width, scan_.cells.begin() + (first - filling.cells.begin()));
        }
        ++linesDone_;
      }
      // Raised once the line is in place. A snapshot taken just before this has the line under the
      // old number, which costs one more refresh and loses nothing.
      ++generation_;
    };
    outcome = scanner.FeatureRaster(request, raster);
  }
  if (const char* problem = SetupProblem(setup)) messages.push_back({kScanCaption, problem});

  if (setup == feature::kExposeOverload || outcome.error == -1) {
    if (setup != feature::kExposeOverload)
      messages.push_back({kScanCaption, "Photosensor overload (PMT_GAIN_ERROR) during final scan."});
    {
      const std::lock_guard lock(mutex_);
      // Lines that had arrived are dropped, so HasScan() is false after a failed raster.
      scan_ = {};
      scanning_ = false;
    }
    head_.ports().MoveGalvos(at.x, at.y);
    Publish();
    return messages;
  }

  const SampleImages samples = Samples(raster, p.interlace);
  ScanDisplay display = BuildDisplay(samples, p.interlace);
  // The shift between the two passes gives the lag for the next scan, rounded to the nearest whole
  // number: 2.4 becomes 2 and 2.5 becomes 3. A negative offset keeps the old lag.
  const double offset =
      featureproc::CalcOffset(ImageOf(samples.sample1, samples.width, samples.height),
                              ImageOf(samples.sample2, samples.width, samples.height), state_.galvoLag,
                              p.vertical ? featureproc::LineDirection::AlongY : featureproc::LineDirection::AlongX);
  // An interlaced raster holds each line once, so its two images cannot
  // tell the lag: keep the one measured before.
  if (!p.interlace && offset >= 0) state_.galvoLag = static_cast<int>(std::floor(offset + 0.5));
  head_.ports().MoveGalvos(at.x, at.y);
  {
    const std::lock_guard lock(mutex_);
    // Raster, display and lag change together with scanning_, so a snapshot goes from the partial
    // picture to the finished one in one step.
    scan_ = std::move(raster);
    display_ = std::move(display);
    lag_ = state_.galvoLag;
    usPerPixel_ = static_cast<int>(std::lround(outcome.usPerSample));
    scanning_ = false;
  }
  Publish();
  return messages;
}

std::vector<Message> RasterBenchDoc::AutoFocus() {
  std::vector<Message> messages;
  if (dragging_) EndDrag();
  SetLaser(true);
  feature::FeatureFiles none;
  feature::FeatureScanner scanner(head_, settings_, state_, scannerLast_, none);
  const int r = scanner.AutoFocus();
  if (const char* problem = r == 0 ? nullptr : FocusProblem(r)) messages.push_back({kFocusCaption, problem});
  // Focusing needs the light whatever the flag says; afterwards the laser is dark again if the
  // operator had it off.
  if (!laserFlag_) SetLaser(false);
  return messages;
}

std::vector<Message> RasterBenchDoc::Analyse(int type) {
  feature::FeatureRasterScan scan;
  int lag = 0, angle = 0;
  bool interlace = false;
  {
    const std::lock_guard lock(mutex_);
    if (scan_.Empty() || scanning_)
      return {{kResultsCaption, "There is no scan to analyse: scan first (double click or Scan)."}};
    // Copied so that the search runs without the lock and the window can go on drawing. The angle
    // is the current parameter and may be changed between analyses without a new scan, while
    // interlaced_ is how this scan was made.
    scan = scan_;
    lag = lag_;
    angle = parameters_.angle;
    interlace = interlaced_;
  }
  // The images as shown and saved: an interlaced raster's image 1 takes
  // each line from the pass that covered it.
  const SampleImages samples = Samples(scan, interlace);
  const cv::Mat image1 = ImageOf(samples.sample1, samples.width, samples.height);
  const cv::Mat image2 = ImageOf(samples.sample2, samples.width, samples.height);
  feature::FeatureParameters parameters;
  parameters.angle = angle;
  parameters.valid = true;
  const featureproc::FeatureResult pass1 =
      feature::FindInPass(type, image1, scan.step, parameters, {}, "", {}, scan.linesAlongY);
  const featureproc::FeatureResult pass2 =
      feature::FindInPass(type, image2, scan.step, parameters, {}, "", {}, scan.linesAlongY);

  auto found = [&](const featureproc::FeatureResult& r) {
    std::vector<FoundPoint> points;
    for (const featureproc::ImagePoint& q : r.points) {
      if (!q.Present()) {
        // A missing point keeps its place in the list as an empty entry, so the order of the
        // others still tells which is which.
        points.push_back({});
        continue;
      }
      const feature::GalvoPosition g = feature::ToGalvoPosition(scan, q);
      points.push_back({q.x, q.y, g.x, g.y});
    }
    // With nothing found the list holds a single empty entry rather than none.
    if (points.empty() || r.count == 0) points.assign(1, FoundPoint{});
    return points;
  };
  Analysis a;
  a.type = type;
  a.scan1 = found(pass1);
  a.scan2 = found(pass2);
  // The lag moves the two passes in opposite directions, so it counts twice: a lag of 3 sets them
  // 6 pixels apart.
  const feature::PassGeometry geometry{2.0 * lag, scan.linesAlongY, scan.width, scan.height};
  const std::vector<featureproc::ImagePoint> agreed = feature::CombinePasses(type, pass1, pass2, geometry);
  // The verdict rests on whether the two passes agreed on at least one point.
  a.accurate = !agreed.empty();
  for (const featureproc::ImagePoint& q : agreed) {
    const feature::GalvoPosition g = feature::ToGalvoPosition(scan, q);
    a.agreed.push_back({q.x, q.y, g.x, g.y});
  }
  const int common = type == kFindRawContour ? static_cast<int>(agreed.size()) : 0;
  a.text = FindResultText(type, a.scan1, a.scan2, common, a.accurate);
  // The message copies the text before a is moved from below.
  std::vector<Message> messages{{kResultsCaption, a.text}};
  {
    const std::lock_guard lock(mutex_);
    analysis_ = std::move(a);
  }
  Publish();
  return messages;
}

std::vector<Message> RasterBenchDoc::Statistics() const {
  // Held to the end, because the text is built from display_ in place and not from a copy.
  const std::lock_guard lock(mutex_);
  if (scan_.Empty() || scanning_) return {{kScanCaption, "There is no scan: scan first (double click or Scan)."}};
  ScanStatistics s;
  s.width = scan_.width;
  s.height = scan_.height;
  s.pixelSize = scan_.step;
  s.cornerX = scan_.cells.front().x;
  s.cornerY = scan_.cells.front().y;
  s.usPerPixel = usPerPixel_;
  s.galvoLag = lag_;
  s.gain = gain_;
  s.voltage = voltage_;
  s.scale = scale_;
  s.channel = channel_;
  s.focusPosition = settings_.focus.position;
  s.focusSteps = settings_.focus.steps;
  s.assist = assist_;
  return {{kScanCaption, StatisticsText(s, display_)}};
}

std::vector<Message> RasterBenchDoc::Save(const std::string& stem) const {
  feature::FeatureRasterScan scan;
  bool interlace = false;
  {
    const std::lock_guard lock(mutex_);
    if (!scan_.Empty() && !scanning_) scan = scan_;
    interlace = interlaced_;
  }
  // Having no data is reported before the name is looked at; an empty stem means the operator
  // cancelled and gives no message.
  if (scan.Empty()) return {{kProgramCaption, "There is no scan data to save."}};
  if (stem.empty()) return {};
  const SampleImages s = Samples(scan, interlace);
  std::vector<Message> messages;
  const std::pair<const std::vector<uint16_t>*, const char*> files[] = {{&s.sample1, "%s-1.tif"},
                                                                        {&s.sample2, "%s-2.tif"}};
  for (const auto& [samples, format] : files) {
    // A stem of "plate" gives plate-1.tif and plate-2.tif. The second is tried even if the first
    // fails, so there can be two messages.
    const std::string path = Format(format, stem.c_str());
    if (!featureproc::WriteGreyscaleTifImage(ImageOf(*samples, s.width, s.height), path))
      messages.push_back({kProgramCaption, Format("Could not write %s: check that the folder exists and may be "
                                                  "written.",
                                                  path.c_str())});
  }
  return messages;
}

bool RasterBenchDoc::HasScan() const {
  const std::lock_guard lock(mutex_);
  return !scan_.Empty() && !scanning_;
}

void RasterBenchDoc::SetAssistFromClick(int x, int y) {
  {
    const std::lock_guard lock(mutex_);
    // Asks for cells but not for a finished scan, so a point can be set while the raster is still
    // running.
    if (scan_.Empty()) return;
    const std::optional<PixelPoint> p =
        AssistFromClick(x, y, scan_.width, scan_.height, 2 * lag_, scan_.linesAlongY);
    // A click that belongs to no image point leaves the earlier assist point as it was.
    if (!p) return;
    assist_ = *p;
  }
  Publish();
}

void RasterBenchDoc::ClearAssist() {
  {
    const std::lock_guard lock(mutex_);
    assist_ = {};
  }
  Publish();
}

void RasterBenchDoc::Publish() { ++generation_; }

Picture RasterBenchDoc::Snapshot() const {
  Picture picture;
  feature::FeatureRasterScan filling;
  bool interlace = false;
  {
    const std::lock_guard lock(mutex_);
    picture.generation = generation_.load();
    picture.scanning = scanning_;
    picture.linesDone = linesDone_;
    picture.lines = lines_;
    picture.vertical = scan_.linesAlongY;
    picture.displacement = 2 * lag_;
    picture.assist = assist_;
    interlace = interlaced_;
    // While the raster runs, display_ is empty, so the raw cells are copied and turned into images
    // below; afterwards the stored images are enough.
    if (scanning_)
      filling = scan_;
    else
      picture.display = display_;
    if (analysis_) {
      picture.found1 = analysis_->scan1;
      picture.found2 = analysis_->scan2;
    }
  }
  // A raster still running is stretched on what it has so far, outside the
  // lock so the raster never waits for the window.
  if (picture.scanning) picture.display = BuildDisplay(Samples(filling, interlace), interlace);
  return picture;
}

std::optional<Analysis> RasterBenchDoc::LastAnalysis() const {
  const std::lock_guard lock(mutex_);
  return analysis_;
}

feature::FeatureRasterScan RasterBenchDoc::ScanData() const {
  const std::lock_guard lock(mutex_);
  // Gives an empty raster while a scan runs, so a caller does not get a half-filled one.
  return scanning_ ? feature::FeatureRasterScan{} : scan_;
}

}  // namespace kpx::rasterbench
