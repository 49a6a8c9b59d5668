// LumenarStation: the operator's program. It aligns the projectors to the
// tool, projects the job and steps its layers, talking to each server only
// through command files (client name STATION).
//
//   LumenarStation [--root DIR]... [--tool FILE] [--job FILE] [--align] [--teach X,Y]...
//                  [--screenshot FILE]
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kpx/station/plan_view.h"
#include "station_window.h"

namespace {

constexpr const char* kDescription =
    "The operator's station: aligns the projectors to the tool, projects the job and steps its\n"
    "layers, through each server's command files (client name STATION).\n"
    "With --screenshot the window aligns (--align) and projects the job's first layer (--job)\n"
    "first, saves its picture and ends. Exit status: 0, 1 a file could not be used or a step\n"
    "failed before the screenshot, 2 usage.";

// --align, then the job's first layer, then the picture.
class Autopilot : public QObject {
 public:
  // A tick every 100 ms tries the next stage. The stages start their work and return, so the event
  // loop stays free to deliver the results that clear the window's busy flags.
  Autopilot(kpx::station::StationWindow& w, bool align, bool project, QString screenshot)
      : w_(w), align_(align), project_(project), screenshot_(std::move(screenshot)) {
    connect(&tick_, &QTimer::timeout, this, [this] { Step(); });
    tick_.start(100);
  }
  int status() const { return status_; }

 private:
  void Step() {
    if (w_.anyBusy()) return;
    // The number goes up before the stage runs, so a stage is entered once: 0 aligns, 1 checks the
    // reports and projects, 2 asks for the drawn strokes, and the tick after that finishes.
    switch (stage_++) {
      case 0:
        if (align_) w_.alignAll();
        return;
      case 1:
        // alignAll() returns before the sequences have run, so their outcome is read one stage
        // later, when nothing is busy. A failed projector is printed and makes the status 1, but
        // the others are still checked and the job is still projected.
        if (align_)
          for (int i = 0; i < w_.projectorCount(); ++i)
            if (w_.report(i).step != kpx::station::SequenceStep::kDone) {
              std::fprintf(stderr, "LumenarStation: %s\n", w_.report(i).problem.c_str());
              status_ = 1;
            }
        if (project_) w_.project();
        return;
      case 2:
        w_.refreshDrawn();
        return;
      default:
        // With a picture wanted, the event loop ends with status_ once it is saved. Without one,
        // just the timer stops and the window stays open for the operator.
        if (!screenshot_.isEmpty()) {
          w_.planView()->update();
          if (!w_.grab().save(screenshot_)) {
            std::fprintf(stderr, "LumenarStation: cannot write %s\n", screenshot_.toLocal8Bit().constData());
            status_ = 1;
          }
          tick_.stop();
          QApplication::exit(status_);
        }
        tick_.stop();
    }
  }
  kpx::station::StationWindow& w_;
  bool align_, project_;
  QString screenshot_;
  QTimer tick_;
  int stage_ = 0;
  int status_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The options are read before the application starts, so that --help and
  // --version need no display.
  QCoreApplication::setApplicationName("LumenarStation");
  QCoreApplication::setApplicationVersion(KPX_VERSION);
  QStringList arguments;
  // QCoreApplication::arguments() needs an application object, so argv is converted by hand. The
  // program's name stays first, where parse() expects it.
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  parser.setApplicationDescription(kDescription);
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption root("root", "A projector's data root (repeatable; default $KPX_ROOT).", "DIR");
  const QCommandLineOption tool("tool", "The tool file (PARM_SET_TOOL's argument lines).", "FILE");
  const QCommandLineOption job("job", "The job's point file (its layer index beside it).", "FILE");
  const QCommandLineOption align("align", "Align every projector at the start.");
  const QCommandLineOption teach("teach", "Where to scan the next target from, in galvo steps, for a projector that "
                                          "was never aligned (repeatable: targets 1, 2, ... in order).", "X,Y");
  const QCommandLineOption screenshot("screenshot", "Save a picture of the window as FILE (PNG) and end.", "FILE");
  parser.addOptions({root, tool, job, align, teach, screenshot});
  // parse() returns on a mistake, whereas process() would end the program itself. Errors, --help
  // and --version are therefore answered here, with their own exit statuses.
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "LumenarStation: %s\n", parser.errorText().toLocal8Bit().constData());
    return 2;
  }
  if (parser.isSet("help")) {
    // Without an application the usage line does not know the program's name.
    std::fputs(parser.helpText().replace("<executable_name>", "LumenarStation").toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (parser.isSet("version")) {
    std::printf("LumenarStation %s\n", KPX_VERSION);
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "LumenarStation: unexpected argument %s (see --help)\n",
                 parser.positionalArguments().first().toLocal8Bit().constData());
    return 2;
  }
  std::vector<std::string> roots;
  for (const QString& r : parser.values(root)) roots.push_back(r.toStdString());
  // KPX_ROOT counts when no --root was given, and a variable that is set but empty is treated as
  // not set.
  if (roots.empty()) {
    const char* env = std::getenv("KPX_ROOT");
    if (env == nullptr || *env == '\0') {
      std::fputs("LumenarStation: no data root: give --root DIR or set KPX_ROOT\n", stderr);
      return 2;
    }
    roots.push_back(env);
  }
  QApplication app(argc, argv);
  kpx::station::StationWindow window(roots);
  // The tool has to come before the --teach positions below: openTool() drops the sequences that
  // hold them, and teachAll() does nothing until a tool is open.
  if (parser.isSet(tool) && !window.openTool(parser.value(tool).toStdString())) {
    std::fprintf(stderr, "LumenarStation: %s\n", window.lastProblem().c_str());
    return 1;
  }
  if (parser.isSet(job) && !window.openJob(parser.value(job).toStdString())) {
    std::fprintf(stderr, "LumenarStation: %s\n", window.lastProblem().c_str());
    return 1;
  }
  int target = 0;
  for (const QString& at : parser.values(teach)) {
    const QStringList xy = at.split(',');
    bool okX = false, okY = false;
    // "31000,32000" gives x 31000 and y 32000. With one number or three, okX and okY stay false,
    // so a wrong count ends in the same message as text that is not a number.
    const int x = xy.size() == 2 ? xy[0].toInt(&okX) : 0, y = xy.size() == 2 ? xy[1].toInt(&okY) : 0;
    if (!okX || !okY) {
      std::fprintf(stderr, "LumenarStation: --teach takes X,Y in galvo steps, not %s\n", at.toLocal8Bit().constData());
      return 2;
    }
    // Targets count from 0 here, so the first --teach goes to the tool's first target, and to
    // every projector alike.
    window.teachAll(target++, {x, y});
  }
  window.show();
  // Declared after the window and so destroyed before it, because it keeps a reference to the
  // window and its timer calls into it.
  Autopilot autopilot(window, parser.isSet(align), parser.isSet(job), parser.value(screenshot));
  return QApplication::exec();
}
