// The start-up and exit of the server around a simulated head: the order of
// the initialisation, the banner, the failed start and its retry, the single
// instance, the exit path and the console events.
#include "kpx/server/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "kpx/hw/port_map.h"
#include "kpx/testsupport/site_files.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

using testing::StateRig;

// Fixture for tests of one Lifecycle. A test usually calls MakeHead(), may add modules or change
// files below root_, and then drives the server through Life(). What the server did is read back
// from the head's command log, the main log, the files and ended_.
class LifecycleTest : public StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    state_.version.buildDate = "Dec 15 2026";
    state_.version.buildTime = "10:11:12";
    WriteLinearityTables();
    // Ending the process is replaced by a note in ended_, so the exit path comes back to the test.
    // The vector keeps the codes in order, and its length tells how often the process would have
    // ended.
    options_.endProcess = [this](int code) { ended_.push_back(code); };
  }
  void WriteLinearityTables() const { testsupport::WriteLinearityTables(root_); }
  void WriteSystemSettings(const std::string& lines) const {
    testsupport::WriteSystemSettings(root_, lines);
  }
  // The tests rely on getting the same Lifecycle at each call: a second ExitPath() can only answer
  // false if the first one is remembered.
  Lifecycle& Life() { return server_->lifecycle(options_); }
  // Returns a copy, so a result taken earlier does not grow when the head receives further
  // commands.
  std::vector<uint8_t> Codes() const { return Firmware().commandLog; }

  LifecycleOptions options_;
  std::vector<int> ended_;
};

// A module that notes each step it is given, and fails the ones it is told to.
class StepRecorder : public ServerModule {
 public:
  // Both arguments are kept by reference: the caller's vector must be alive whenever the server
  // runs a step of this module.
  StepRecorder(ServerState& state, std::vector<std::string>& steps) : state_(state), steps_(steps) {}
  CommandTable Commands() override { return {}; }
  bool Start(StartupStep step) override {
    steps_.push_back(Name(step));
    // The position is noted at the moment the step arrives, which shows where the mirrors stood by
    // then and not only where they end up. HasPosition() guards the read for a start in which no
    // position was set yet.
    if (step == StartupStep::kHardwareReset && state_.ports().HasPosition()) {
      const hw::GalvoPoint p = state_.ports().LastPosition();
      steps_.back() += " at " + std::to_string(p.x) + " " + std::to_string(p.y);
    }
    // Without failImageSteps each step succeeds. With it only the two image steps return false, so
    // a start that still succeeds shows that these two are optional.
    return !failImageSteps || (step != StartupStep::kImageRuntime && step != StartupStep::kImageLibrary);
  }
  void Exit(ExitStep step) override {
    // The last branch takes whatever is neither of the first two steps, so a new ExitStep would
    // also be noted as "free work areas".
    steps_.push_back(step == ExitStep::kEndDisplays       ? "end displays"
                     : step == ExitStep::kEndImageAnalysis ? "end image analysis"
                                                           : "free work areas");
  }
  // Set it through the reference that Add() returns, before Initialise() runs the steps.
  bool failImageSteps = false;

 private:
  static std::string Name(StartupStep step) {
    // There is no default case, so a compiler that checks enum switches can warn when a
    // StartupStep is added; the "?" below serves a value outside the enum.
    switch (step) {
      case StartupStep::kResetState: return "reset state";
      case StartupStep::kSettingsRead: return "settings read";
      case StartupStep::kPortsOpened: return "ports opened";
      case StartupStep::kWorkAreas: return "work areas";
      case StartupStep::kHardwareReset: return "hardware reset";
      case StartupStep::kHeadMeasured: return "head measured";
      case StartupStep::kImageRuntime: return "image runtime";
      case StartupStep::kImageLibrary: return "image library";
    }
    return "?";
  }
  ServerState& state_;
  std::vector<std::string>& steps_;
};

TEST_F(LifecycleTest, InitialisationRunsItsStepsInOrder) {
  MakeHead();
  std::vector<std::string> steps;
  // The recorder has to be added before Initialise(), or it would miss the steps.
  server_->Add(std::make_unique<StepRecorder>(state_, steps));

  ASSERT_TRUE(Life().Initialise());
  // The whole list is compared, so a missing, additional or swapped step fails. The 32768 32768
  // shows that the mirrors were already centred when this module got the hardware reset.
  EXPECT_EQ(steps, (std::vector<std::string>{"reset state", "settings read", "ports opened",
                                             "work areas", "hardware reset at 32768 32768",
                                             "head measured", "image runtime", "image library"}));
  EXPECT_EQ(state_.display.current, kDisplayIdle);
  EXPECT_EQ(state_.display.previous, kDisplayStarting);
  EXPECT_EQ(context_.statusText, kStatusWaiting);
  EXPECT_EQ(context_.perf.rows(), kPerfRows);
  EXPECT_GT(state_.galvoRate, 0.0);
  EXPECT_TRUE(Life().ConsoleHandlerRegistered());
  EXPECT_FALSE(sim_->LaserEnabled());
  EXPECT_EQ(sim_->GalvoDac().x, hw::kGalvoCentre);
  EXPECT_EQ(sim_->FocusPosition(), 120);
  EXPECT_EQ(state_.settings.focus.steps, 400);
  // Power-up acknowledged twice, stop, the empty list, stop, ..., version.
  const std::vector<uint8_t> codes = Codes();
  // Stops the test here on a short log, since back() on an empty vector is undefined.
  ASSERT_GE(codes.size(), 5u);
  EXPECT_EQ(codes.back(), hw::kEcVersion);
  EXPECT_EQ(Firmware().header, std::vector<uint16_t>(5, 0));
  EXPECT_TRUE(std::filesystem::exists(root_ + "/d/backups"));
}

TEST_F(LifecycleTest, DirectoriesThatDidNotExistAreCreatedAndLogged) {
  MakeHead();
  ASSERT_TRUE(Life().Initialise());
  // The start-up clean-up has moved these lines into the previous log.
  const std::string log =
      ReadFile(platform::NativePath(paths::GetFilePath(paths::kMainLogBak))) + MainLog();
  EXPECT_NE(log.find(" - MSG: LaserInit - c:/DEZOD/Diag/\n"), std::string::npos) << log;
  // The literal stands for d:\backups, the path as the server writes it; on disk it is the
  // directory d/backups below root_.
  EXPECT_NE(log.find(" - MSG: LaserInit - d:\\backups\n"), std::string::npos) << log;
  // A directory that was there before the start must not be logged as created.
  EXPECT_EQ(log.find("MSG: LaserInit - c:/DEZOD/Data/"), std::string::npos) << "existed";
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/c/DEZOD/SysData"));
}

TEST_F(LifecycleTest, BannerHalvesFrameTheVersionTexts) {
  MakeHead();
  ASSERT_TRUE(Life().Initialise());
  const std::string log = MainLog();
  // Each half is searched as one text, the row of asterisks joined to the version lines, so
  // nothing may be logged between them.
  const std::string first = "***********************************************\n" + state_.versionText;
  const std::string second = "Embedded Software Version 16.1\n***********************************************\n";
  EXPECT_EQ(state_.embeddedVersionText, "Embedded Software Version 16.1\n");
  // rfind with position 0 tests for a prefix: it gives 0 only if the text starts this way. The
  // start time that follows differs in each run and is left out.
  EXPECT_EQ(state_.versionText.rfind("Lumenar Laser Version 3.11.1-FR\nBuilt on Dec 15 2026 "
                                     "10:11:12\nStarted on: ", 0),
            0u);
  const size_t a = log.find(first);
  const size_t driver = log.find("MSG: Driver Initialized (kpxdio)\n");
  const size_t b = log.find(second);
  ASSERT_NE(a, std::string::npos) << log;
  ASSERT_NE(b, std::string::npos) << log;
  // The driver line needs no check of its own. If it were missing, driver would be npos, the
  // largest size_t: this comparison would hold, but the next one, driver < b, would fail.
  EXPECT_LT(a, driver);
  EXPECT_LT(driver, b);
}

TEST_F(LifecycleTest, GenericDriverIsNamed) {
  MakeHead([](headsim::Scene& s) { s.driver = headsim::DriverName::kGpdDev; });
  ASSERT_TRUE(Life().Initialise());
  EXPECT_NE(MainLog().find("MSG: Driver Initialized (GpdDev)\n"), std::string::npos);
}

TEST_F(LifecycleTest, ImageAnalysisFailuresGoToStandardErrorAndStartGoesOn) {
  MakeHead();
  std::vector<std::string> steps;
  server_->Add(std::make_unique<StepRecorder>(state_, steps)).failImageSteps = true;
  ::testing::internal::CaptureStderr();
  // Both image steps return false here, yet the start as a whole must succeed. The call stands
  // between the start and the end of the capture, and the captured text is compared whole.
  EXPECT_TRUE(Life().Initialise());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not initialize the MatLab application.\nCould not initialize the MatLab library.\n");
}

TEST_F(LifecycleTest, SilentControllerFailsTheStartUnlessEmulated) {
  // At this scale 240 s shrink to 0.12 s; at the 0.02 the other tests run with they would still
  // take 4.8 s.
  platform::SetTimeScale(0.0005);  // the probe's four minutes
  MakeHead([](headsim::Scene& s) { s.faults.silentController = true; });
  EXPECT_FALSE(Life().InitialiseWithRetry());
  EXPECT_NE(MainLog().find("Driver: Error - Ports Not Initialized\n"), std::string::npos);

  // The head stays silent; only the setting changes. The second start therefore also shows that
  // the settings file is read again and that a failed start can be repeated.
  WriteSystemSettings("EmulationMode=1\n");
  EXPECT_TRUE(Life().Initialise());
  EXPECT_EQ(state_.embeddedVersionText, "Embedded Software Version: Emulation Mode\n");
}

TEST_F(LifecycleTest, ADriverThatDoesNotOpenFailsTheStart) {
  MakeHead([](headsim::Scene& s) { s.faults.driverDoesNotOpen = true; });
  EXPECT_FALSE(Life().Initialise());
}

TEST_F(LifecycleTest, AHeadSocketThatIsNotThereIsNamedInTheLog) {
  headsim::RegisterPortDevices();
  // Nothing creates this socket, so connecting fails with the system's "No such file or
  // directory", which the log must pass on together with the path.
  const std::string socket = root_ + "/nohead.sock";
  ::setenv("KPX_PORT_DEVICE", ("sim-socket:" + socket).c_str(), 1);
  // The result is kept for later so that the variable is removed right after the start and cannot
  // reach another test in this process.
  const bool started = Life().Initialise();
  ::unsetenv("KPX_PORT_DEVICE");
  EXPECT_FALSE(started);
  EXPECT_NE(MainLog().find("Driver: Error - cannot reach kpx-headsim at " + socket +
                           ": No such file or directory\n"),
            std::string::npos)
      << MainLog();
}

TEST_F(LifecycleTest, ExitPathRunsOnceAndEndsTheSession) {
  MakeHead();
  ASSERT_TRUE(Life().Initialise());
  std::vector<std::string> steps;
  // Added only after Initialise(), so the list holds the exit steps alone.
  server_->Add(std::make_unique<StepRecorder>(state_, steps));
  WriteFile(kVersionFileName, "3.11.1-FR\n");
  EXPECT_TRUE(Life().ExitPath());
  EXPECT_EQ(steps, (std::vector<std::string>{"end displays", "end image analysis",
                                             "free work areas"}));
  // Neither a second call nor a console event runs the exit path again: ended_ still holds the
  // single 0.
  EXPECT_FALSE(Life().ExitPath());
  Life().OnConsoleEvent(SIGINT);
  EXPECT_EQ(ended_, std::vector<int>{0});
  EXPECT_TRUE(context_.exitFlag);
  const std::vector<uint8_t> codes = Codes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(codes.end() - 3, codes.end()),
            (std::vector<uint8_t>{hw::kEcStop, hw::kEcClose, hw::kEcClose}));
  EXPECT_FALSE(Exists(kVersionFileName));
}

TEST_F(LifecycleTest, ExitPathLeavesTheVersionFileToAWaitingServer) {
  MakeHead();
  ASSERT_TRUE(Life().Initialise());
  WriteFile(kVersionFileName, "3.11.1-FR\n");
  // Stands for a second server that already holds the instance mutex. With the mutex taken the
  // version file must stay, while the test before, where nobody holds it, expects the file to be
  // deleted.
  platform::NamedMutex waiting(kSingleInstanceMutex);
  ASSERT_TRUE(waiting.TryAcquire());
  EXPECT_TRUE(Life().ExitPath());
  EXPECT_TRUE(Exists(kVersionFileName));
}

TEST_F(LifecycleTest, ExitPathWithoutAnOpenDriverTouchesNoHardware) {
  MakeHead();
  state_.ports().ClosePortDriver();
  // The exit path normally sends stop and close codes. An unchanged count shows that none were
  // sent with the driver closed, though the process still ends with 0.
  const size_t before = Codes().size();
  EXPECT_TRUE(Life().ExitPath());
  EXPECT_EQ(Codes().size(), before);
  EXPECT_EQ(ended_, std::vector<int>{0});
}

TEST_F(LifecycleTest, ConsoleEventThatEndsTheServerIsLogged) {
  MakeHead();
  ASSERT_TRUE(Life().Initialise());
  // A signal after a complete start takes the ordinary exit path, so the code is 0 and not one
  // derived from the signal.
  Life().OnConsoleEvent(SIGTERM);
  Life().OnConsoleEvent(SIGINT);  // during the exit path: ignored, not logged
  EXPECT_EQ(ended_, std::vector<int>{0});
  const std::string log = MainLog();
  EXPECT_NE(log.find(" - MSG: Console event SIGTERM - exiting\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("SIGINT"), std::string::npos) << log;
}

TEST_F(LifecycleTest, ConsoleEventBeforeTheHandlerIsRegisteredEndsAtOnce) {
  MakeHead();
  Life().OnConsoleEvent(SIGTERM);
  // The shell's convention for a process ended by a signal: SIGTERM is 15, which gives 143. No
  // Initialise() ran, so there is no handler yet and the exit path is not entered.
  EXPECT_EQ(ended_, std::vector<int>{128 + SIGTERM});
  EXPECT_FALSE(Life().Exiting());
}

TEST_F(LifecycleTest, SecondInstanceGivesWay) {
  platform::NamedMutex running(kSingleInstanceMutex);
  ASSERT_TRUE(running.TryAcquire());
  // Without restart mode a taken mutex is refused instead of waited for. The check needs no head.
  EXPECT_FALSE(Life().TakeSingleInstance(false));
  EXPECT_NE(MainLog().find(" - Previous Instance of Lumenar Laser Running, Exiting This One\n"),
            std::string::npos);
}

TEST_F(LifecycleTest, RunThatGivesWayEndsWithAFailureStatus) {
  MakeHead();
  platform::NamedMutex running(kSingleInstanceMutex);
  ASSERT_TRUE(running.TryAcquire());
  // Run() returns to the test only because endProcess merely records the code.
  Life().Run(false);
  EXPECT_EQ(ended_, std::vector<int>{3}) << "a service manager must not see a clean run";
}

TEST_F(LifecycleTest, RestartModeWaitsForTheRunningServerThenStartsTheSpawner) {
  const std::string spawn = platform::NativePath(paths::GetFilePath(paths::kSpawnExe));
  const std::string marker = root_ + "/spawned.txt";
  std::filesystem::create_directories(std::filesystem::path(spawn).parent_path());
  std::ofstream(spawn) << "#!/bin/sh\necho \"$@\" > " << marker << "\n";
  ::chmod(spawn.c_str(), 0755);

  // Held by pointer so that the thread can destroy the mutex, and so release it, at a chosen
  // moment.
  auto running = std::make_unique<platform::NamedMutex>(kSingleInstanceMutex);
  ASSERT_TRUE(running->TryAcquire());
  std::atomic<bool> released{false};
  std::thread oldServer([&] {
    platform::SleepMs(2500);  // 50 ms at the test's time scale
    // Set before the mutex is released. In the other order TakeSingleInstance() could return
    // before the flag is true.
    released = true;
    running.reset();
  });
  // An ASSERT would leave the function on failure with oldServer not joined, and destroying a
  // joinable thread terminates the program.
  EXPECT_TRUE(Life().TakeSingleInstance(true));
  EXPECT_TRUE(released);
  oldServer.join();
  // The spawner is a process of its own, so its file is waited for: at most 200 pauses of 500 ms,
  // each 10 ms at the 0.02 scale, 2 s in all.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) platform::SleepMs(500);
  // "$@" leaves out the script's own name, so the spawner was given its path once more as an
  // argument, in the server's form and not the native one.
  EXPECT_EQ(ReadFile(marker), paths::GetFilePath(paths::kSpawnExe) + "\n");
}

// args holds the program name first, as argv does.
struct ArgumentsCase {
  std::vector<const char*> args;
  ProgramAction action;
  bool restart;
};

// Numbers and options share the leading dash: "-1" is a number and asks for a restart, "-x" is a
// usage error. Help wins over a "1" before it and clears the restart mode.
TEST(ParseProgramArgumentsTest, HelpAndVersionNeverStartTheServer) {
  const ArgumentsCase cases[] = {
      {{"LumenarLaser"}, ProgramAction::kRun, false},
      {{"LumenarLaser", "1"}, ProgramAction::kRun, true},
      {{"LumenarLaser", "-1"}, ProgramAction::kRun, true},
      {{"LumenarLaser", "x"}, ProgramAction::kRun, false},
      {{"LumenarLaser", "--help"}, ProgramAction::kHelp, false},
      {{"LumenarLaser", "-h"}, ProgramAction::kHelp, false},
      {{"LumenarLaser", "1", "--help"}, ProgramAction::kHelp, false},
      {{"LumenarLaser", "--version"}, ProgramAction::kVersion, false},
      {{"LumenarLaser", "--restart"}, ProgramAction::kUsageError, false},
      {{"LumenarLaser", "-x"}, ProgramAction::kUsageError, false},
  };
  for (const ArgumentsCase& c : cases) {
    // The array has no closing null pointer as a real argv has, so the parser must go by the
    // count.
    const ProgramArguments parsed =
        ParseProgramArguments(static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(parsed.action, c.action) << c.args.back();
    EXPECT_EQ(parsed.restartMode, c.restart) << c.args.back();
  }
}

struct RestartCase {
  std::vector<const char*> args;
  bool restart;
};

// A restart takes exactly one argument after the program name, and "1 1" is already one too many.
TEST(ParseRestartModeTest, OnlyOneNonZeroArgumentRestarts) {
  const RestartCase cases[] = {
      {{"LumenarLaser"}, false},
      {{"LumenarLaser", "0"}, false},
      {{"LumenarLaser", "1"}, true},
      {{"LumenarLaser", "7"}, true},
      {{"LumenarLaser", "x"}, false},
      {{"LumenarLaser", "1", "1"}, false},
  };
  for (const RestartCase& c : cases) {
    EXPECT_EQ(ParseRestartMode(static_cast<int>(c.args.size()), c.args.data()), c.restart)
        << c.args.size();
  }
}

// Starts from a state where the step is not due, completes the conditions one by one, then takes
// away the switch and the display in turn.
TEST_F(LifecycleTest, LayerStepIsDueOnlyWithFlagSwitchAndRequest) {
  MakeHead();
  EXPECT_FALSE(LayerStepDue(state_));
  state_.display.Set(kDisplayLayers);
  state_.settings.layerSequencingSwitch = true;
  EXPECT_FALSE(LayerStepDue(state_)) << "no request from the controller";
  sim_->RaiseLayerRequest();
  EXPECT_TRUE(LayerStepDue(state_));
  state_.settings.layerSequencingSwitch = false;
  EXPECT_FALSE(LayerStepDue(state_));
  // The switch is put back first, so that the last check is about the display.
  state_.settings.layerSequencingSwitch = true;
  state_.display.Set(kDisplayShowing);
  EXPECT_FALSE(LayerStepDue(state_));
}

}  // namespace
}  // namespace kpx::server
