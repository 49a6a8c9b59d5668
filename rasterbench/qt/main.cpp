// RasterBench: the scanning testbed. It drives the projector head directly,
// through the port device KPX_PORT_DEVICE names, as the server does: with
// `sim-socket:PATH` the testbed shares one kpx-headsim head.
//
//   RasterBench                            opens the window; closing it ends the program
//   RasterBench --screenshot FILE          opens it, saves a picture of the window, ends
//   RasterBench --at X Y ...               the scan box centred at galvo steps (X, Y) first
//   RasterBench --scan-and-find-dot ...    scans around the box and finds the dot first
//                                          (with --screenshot: the README's picture)
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <exception>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kpx/config/settings.h"
#include "kpx/featureproc/lifecycle.h"
#include "kpx/headsim/port_devices.h"
#include "kpx/hw/head.h"
#include "kpx/hw/port_device_registry.h"
#include "kpx/paths/path_table.h"
#include "kpx/rasterbench/rasterbench_doc.h"
#include "main_frame.h"

namespace {

constexpr const char* kUsage =
    "usage: RasterBench [--at X Y] [--scan-and-find-dot] [--screenshot FILE]\n"
    "  the scanning testbed on the head KPX_PORT_DEVICE names (sim, sim-socket:PATH)\n"
    "  --at X Y             centre the scan box at galvo steps X, Y (0 ... 65535) first\n"
    "  --scan-and-find-dot  scan around the box and run Find Dot first\n"
    "  --screenshot FILE    save a picture of the window as FILE (PNG) and end\n"
    "  -h, --help, --version\n";

constexpr const char* kCaption = "Scanning Testbed";

// The splash while the image library starts, and its start-up messages.
bool StartImageLibrary() {
  // The splash is shown without an event loop of its own, so one processEvents lets it paint
  // before the start-up calls hold this thread. It closes when the function returns and the local
  // goes out of scope. On false the caller still opens the window.
  QDialog splash;
  splash.setWindowTitle(kCaption);
  auto* layout = new QVBoxLayout(&splash);
  layout->addWidget(new QLabel(kCaption, &splash));
  splash.show();
  QApplication::processEvents();
  if (!kpx::featureproc::InitializeApplication()) {
    QMessageBox::warning(nullptr, kCaption, "Could not initialize the MatLab application.");
    return false;
  }
  if (!kpx::featureproc::Initialize()) {
    QMessageBox::warning(nullptr, kCaption, "Could not initialize the MatLab library.");
    return false;
  }
  kpx::featureproc::PreloadUserLib();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string screenshot;
  bool findDot = false;
  std::optional<std::pair<int, int>> at;
  // The arguments are read before QApplication exists, so help, version and usage errors end
  // without a display. Anything unknown, or an option short of its values, falls through to the
  // usage text and exit code 2.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("RasterBench %d.%d.%d\n", KPX_PRODUCT_VERSION_MAJOR, KPX_PRODUCT_VERSION_MINOR,
                  KPX_PRODUCT_VERSION_PATCH);
      return 0;
    }
    if (!std::strcmp(argv[i], "--scan-and-find-dot")) {
      findDot = true;
      continue;
    }
    // Needs two more arguments: in `RasterBench --at 100 200`, i is 1 and argc 4, so 3 < 4 holds.
    // With one value missing the test fails and the usage text follows.
    if (!std::strcmp(argv[i], "--at") && i + 2 < argc) {
      char* endX = nullptr;
      char* endY = nullptr;
      const long x = std::strtol(argv[i + 1], &endX, 10), y = std::strtol(argv[i + 2], &endY, 10);
      // strtol stops at the first character it cannot use, so `100x` leaves endX on the x and is
      // refused. A number too large for long comes back as the largest long, which the range test
      // refuses too.
      if (*endX != '\0' || *endY != '\0' || x < 0 || x > 65535 || y < 0 || y > 65535) {
        std::fputs("RasterBench: --at takes two galvo positions from 0 to 65535\n", stderr);
        return 2;
      }
      at = {static_cast<int>(x), static_cast<int>(y)};
      // Skips the two values; the loop's own ++i then steps past the option.
      i += 2;
      continue;
    }
    if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
      screenshot = argv[++i];
      continue;
    }
    std::fputs(kUsage, stderr);
    return 2;
  }

  QApplication app(argc, argv);
  kpx::headsim::RegisterPortDevices();
  // The scan and focus keys as the server reads them; defaults without files.
  kpx::config::Settings settings;
  kpx::config::ReadSettingsGroup(kpx::config::SettingsGroup::kScan,
                                 kpx::paths::GetFilePath(kpx::paths::kKpxSysIni), settings);
  kpx::config::ReadSettingsGroup(kpx::config::SettingsGroup::kFocus,
                                 kpx::paths::GetFilePath(kpx::paths::kProjectorIni), settings);
  // Declared outside the try block because the document keeps a reference to the head, as it does
  // to the settings. Both stand before `doc` and `frame`, so they are destroyed after them.
  std::unique_ptr<kpx::hw::Head> head;
  try {
    kpx::hw::HeadOptions options;
    const kpx::config::ScanSettings& s = settings.scan;
    // Filled by position: the order of the values must match the order in which the options take
    // them.
    options.pmt = {s.pmtMinCntlVoltage, s.pmtMaxCntlVoltage, s.pmtHighGain,       s.pmtMedGain,
                   s.pmtLowGain,        s.pmtKSlack,         s.pmtInitialPdScale, s.pmtTargetScale};
    head = std::make_unique<kpx::hw::Head>(kpx::hw::OpenPortDevice(), options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "RasterBench: %s\n", e.what());
    return 1;
  }

  const bool library = StartImageLibrary();
  kpx::feature::SetImageLibraryReady(library);
  kpx::rasterbench::RasterBenchDoc doc(*head, settings);
  doc.Start();
  // Only after Start, which puts the box at the field centre and would undo an earlier placement.
  if (at) doc.CentreBoxAt(at->first, at->second);
  // A driver that did not open is reported but does not end the program; only an exception while
  // the head is built does, with exit code 1.
  if (!head->ports().IsOpen()) {
    const std::string why = head->ports().DriverFailure();
    std::fprintf(stderr, "RasterBench: the head's port driver did not open%s%s\n", why.empty() ? "" : ": ",
                 why.c_str());
  }

  const QString version = QString("RasterBench %1.%2.%3\nScanning Testbed")
                              .arg(KPX_PRODUCT_VERSION_MAJOR)
                              .arg(KPX_PRODUCT_VERSION_MINOR)
                              .arg(KPX_PRODUCT_VERSION_PATCH);
  // Unattended runs answer their own message boxes on standard error.
  struct ConsolePrompts : kpx::rasterbench::Prompts {
    void ShowMessage(QWidget*, const QString& caption, const QString& text) override {
      std::fprintf(stderr, "%s:\n%s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    }
    // The empty name is what MainFrame::Save takes as a cancelled dialog, so nothing is written.
    QString AskSaveName(QWidget*) override { return {}; }
  } console;
  // Only --screenshot makes a run unattended; --scan-and-find-dot alone still shows real message
  // boxes.
  const bool unattended = !screenshot.empty();
  kpx::rasterbench::MainFrame frame(doc, version, unattended ? &console : nullptr);
  frame.show();

  // Waits 300 ms in the event loop so that the window can be laid out and painted, then refreshes
  // the view and grabs it. The exit code tells a script whether the picture was written: 0 if
  // saved, 1 if not.
  auto shoot = [&frame, &screenshot] {
    QTimer::singleShot(300, &frame, [&frame, &screenshot] {
      frame.View()->Refresh();
      const bool saved = frame.grab().save(QString::fromStdString(screenshot), "PNG");
      if (!saved) std::fprintf(stderr, "RasterBench: cannot write %s\n", screenshot.c_str());
      QApplication::exit(saved ? 0 : 1);
    });
  };
  if (findDot) {
    // A zero delay puts the scan off until app.exec() is running, which the worker's queued result
    // needs to be delivered.
    QTimer::singleShot(0, &frame, [&frame, &shoot, unattended] {
      frame.Run(kpx::rasterbench::kCmdScan);
      auto* poll = new QTimer(&frame);
      QObject::connect(poll, &QTimer::timeout, &frame, [&frame, poll, &shoot, unattended] {
        // Run returns as soon as the scan is on its worker, so its end is polled for every 50 ms.
        if (frame.Busy()) return;
        // Stopped before Find Dot, because a message box runs an event loop of its own in which
        // another tick would start the analysis again. Find Dot runs on this thread, so the
        // picture is taken after its result is in the panel.
        poll->stop();
        frame.Run(kpx::rasterbench::kCmdFindDot);
        if (unattended) shoot();
      });
      poll->start(50);
    });
  } else if (unattended) {
    shoot();
  }
  const int result = app.exec();
  // The screenshot path leaves through QApplication::exit without a close event, so the laser is
  // switched off here. After an ordinary close this is the second call.
  doc.Close();
  if (library) {
    kpx::featureproc::Terminate();
    kpx::featureproc::TerminateApplication();
  }
  return result;
}
