// ServiceDiag: the service console. It drives the projector head directly,
// through the port device KPX_PORT_DEVICE names, as the server does: with
// `sim-socket:PATH` the console and LumenarLaser share one kpx-headsim head.
//
//   ServiceDiag                    opens the console; closing it ends the program
//   ServiceDiag --screenshot FILE  opens it, saves a picture of the window, ends
//   ServiceDiag --hash-password    reads a password on standard input and prints
//                                  the hash to list under UpgradePasswords
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "console_dialog.h"
#include "kpx/headsim/port_devices.h"
#include "kpx/hw/head.h"
#include "kpx/hw/port_device_registry.h"
#include "kpx/servicediag/console.h"

namespace {

constexpr const char* kUsage =
    "usage: ServiceDiag [--screenshot FILE]\n"
    "  the service console on the head KPX_PORT_DEVICE names (sim, sim-socket:PATH)\n"
    "  --screenshot FILE  save a picture of the console as FILE (PNG) and end\n"
    "  --hash-password    read an upgrade password (one line) on standard input and\n"
    "                     print its hash, for [SERVICE_DIAG] UpgradePasswords in KpxSys.ini\n"
    "  -h, --help, --version\n";

}  // namespace

int main(int argc, char** argv) {
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("ServiceDiag %d.%d.%d\n", KPX_PRODUCT_VERSION_MAJOR, KPX_PRODUCT_VERSION_MINOR,
                  KPX_PRODUCT_VERSION_PATCH);
      return 0;
    }
    if (!std::strcmp(argv[i], "--hash-password")) return kpx::servicediag::PrintPasswordHash("ServiceDiag", false);
    if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
      screenshot = argv[++i];
      continue;
    }
    std::fputs(kUsage, stderr);
    return 2;
  }

  QApplication app(argc, argv);
  kpx::headsim::RegisterPortDevices();
  std::unique_ptr<kpx::hw::Head> head;
  try {
    kpx::hw::HeadOptions options;
    options.analogPhotodetector = false;
    head = std::make_unique<kpx::hw::Head>(kpx::hw::OpenPortDevice(), options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ServiceDiag: %s\n", e.what());
    return 1;
  }

  kpx::servicediag::ProgramVersion version{KPX_PRODUCT_VERSION_MAJOR, KPX_PRODUCT_VERSION_MINOR,
                                           KPX_PRODUCT_VERSION_PATCH, "", __DATE__, __TIME__};
  kpx::servicediag::ConsoleDialog dialog(*head, version);
  // The console opens all the same, as it would on a PC whose driver is
  // missing: every port reads 0 until the head is there.
  if (!head->ports().IsOpen()) {
    const std::string why = head->ports().DriverFailure();
    std::fprintf(stderr, "ServiceDiag: the head's port driver did not open%s%s\n", why.empty() ? "" : ": ",
                 why.c_str());
  }
  if (!screenshot.empty()) {
    // Let the first ticks fill the displays, then take the window as drawn.
    QTimer::singleShot(700, &dialog, [&dialog, &screenshot] {
      const bool saved = dialog.grab().save(QString::fromStdString(screenshot), "PNG");
      if (!saved) std::fprintf(stderr, "ServiceDiag: cannot write %s\n", screenshot.c_str());
      dialog.done(saved ? 0 : 1);
    });
  }
  return dialog.exec();
}
