// Diagnostics: the property-sheet service program. It drives the projector
// head directly, without the server, through the port device KPX_PORT_DEVICE
// names (`sim`, or `sim-socket:PATH` to share a kpx-headsim head).
//
//   Diagnostics                               opens the sheet; Exit ends the program
//   Diagnostics --screenshot FILE [--page P]  opens it on page P, saves a picture, ends
//   Diagnostics --hash-password               reads an upgrade password on standard
//                                             input and prints the hash to list
#include <QApplication>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "diag_sheet.h"
#include "kpx/diagnostics/hardware.h"
#include "kpx/headsim/port_devices.h"
#include "kpx/hw/head.h"
#include "kpx/hw/port_device_registry.h"
#include "kpx/servicediag/console.h"

namespace {

constexpr const char* kUsage =
    "usage: Diagnostics [--screenshot FILE [--page NAME]]\n"
    "  the diagnostics sheet on the head KPX_PORT_DEVICE names (sim, sim-socket:PATH)\n"
    "  --screenshot FILE  save a picture of the sheet as FILE (PNG) and end\n"
    "  --page NAME        the page shown first (its tab caption, e.g. \"Focus\")\n"
    "  --hash-password    read the upgrade password (one line) on standard input and\n"
    "                     print its hash, for [DIAGNOSTICS] UpgradePassword in KpxSys.ini\n"
    "  -h, --help, --version\n";

}  // namespace

int main(int argc, char** argv) {
  std::string screenshot, page;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("Diagnostics %d.%d.%d\n", KPX_PRODUCT_VERSION_MAJOR, KPX_PRODUCT_VERSION_MINOR,
                  KPX_PRODUCT_VERSION_PATCH);
      return 0;
    }
    if (!std::strcmp(argv[i], "--hash-password")) return kpx::servicediag::PrintPasswordHash("Diagnostics", true);
    if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
      screenshot = argv[++i];
      continue;
    }
    if (!std::strcmp(argv[i], "--page") && i + 1 < argc) {
      page = argv[++i];
      continue;
    }
    std::fputs(kUsage, stderr);
    return 2;
  }

  QApplication app(argc, argv);
  kpx::headsim::RegisterPortDevices();
  std::unique_ptr<kpx::hw::Head> head;
  try {
    head = std::make_unique<kpx::hw::Head>(kpx::hw::OpenPortDevice());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Diagnostics: %s\n", e.what());
    return 1;
  }
  kpx::diagnostics::AttachHead(head.get());
  int rc = 0;
  {
    kpx::diagnostics::DiagSheet sheet;
    if (!page.empty() && !sheet.ShowPage(QString::fromStdString(page))) {
      std::fprintf(stderr, "Diagnostics: no page \"%s\"\n", page.c_str());
      return 2;
    }
    if (!screenshot.empty()) {
      // Let the first status ticks fill the row, then take the sheet as drawn.
      QTimer::singleShot(700, &sheet, [&sheet, &screenshot] {
        const bool saved = sheet.grab().save(QString::fromStdString(screenshot), "PNG");
        if (!saved) std::fprintf(stderr, "Diagnostics: cannot write %s\n", screenshot.c_str());
        sheet.done(saved ? 0 : 1);
      });
    }
    rc = sheet.exec();
    if (!screenshot.empty()) rc = rc == 0 ? 0 : 1;
    else rc = 0;
  }
  kpx::diagnostics::AttachHead(nullptr);
  return rc;
}
