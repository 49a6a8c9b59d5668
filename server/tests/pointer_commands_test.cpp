// MOVE_TO_XYZ on the server over a simulated head: the cross drawn where the
// tool point is, moved by each position without restarting, restarted by
// mode 1, stopped by mode 4, by the commands that stop the display and by
// the exit path; and what it does with a line, a mode or a point it cannot
// use.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kpx/hw/port_map.h"
#include "kpx/projection/projector_model.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

using testing::Eventually;

// Fixture with an aligned simulated head. The tests send MOVE_TO_XYZ lines with Move() and compare
// three things: the pattern the server computed, the spots the head really drew, and the head's
// own optics as an independent truth.
class PointerCommandsTest : public testing::StateRig {
 protected:
  void SetUp() override {
    StateRig::SetUp();
    MakeAlignedHead();
    state_.scan.galvoLag = 4;
  }

  // Also used for lines the command cannot use: those too answer 0 with an empty body, so a
  // complaint has to be looked for in the log with LogHas().
  void Move(const std::string& line) {
    const CommandRecord r = Run("MOVE_TO_XYZ", {line});
    EXPECT_EQ(r.resultCode, 0) << line;
    EXPECT_EQ(r.body, "") << "a quiet command writes nothing";
  }

  std::pair<int, int> Centre() const {
    const PointerPattern p = state_.pointer.Pattern();
    // No pattern gives -1 -1, which lies outside the galvo range of 0 to 65535 and so cannot be
    // taken for a real centre. Otherwise the first point of the pattern is its centre.
    if (p.x.empty()) return {-1, -1};
    return {p.x.front(), p.y.front()};
  }
  std::vector<std::pair<int, int>> Lit() const {
    std::vector<std::pair<int, int>> out;
    for (const headsim::DrawnSpot& s : sim_->DrawnRecord())
      if (s.point.laser) out.emplace_back(s.point.x, s.point.y);
    return out;
  }
  // The drawn record is the whole cross at the pattern's centre.
  bool DrawsThePattern() const {
    const PointerPattern p = state_.pointer.Pattern();
    std::vector<std::pair<int, int>> expected;
    for (size_t i = 0; i < p.x.size(); ++i) expected.emplace_back(p.x[i], p.y[i]);
    // Order and count must agree as well. An empty pattern is refused, or a head that draws
    // nothing would match it. The drawing runs on its own thread, so tests wrap this in
    // Eventually().
    return !expected.empty() && Lit() == expected;
  }
  void ExpectCentreAt(double x, double y, double z) const {
    const std::optional<headsim::GalvoSteps> truth = sim_->StepsForPoint({x, y, z});
    // Leaves only this helper when the point has no steps; the calling test goes on with the
    // failure noted.
    ASSERT_TRUE(truth.has_value());
    // The server aims with its identity linearity tables; the head's own
    // galvos are a few steps off that (some 0.001 in on the plate).
    EXPECT_NEAR(Centre().first, truth->x, 3.0);
    EXPECT_NEAR(Centre().second, truth->y, 3.0);
  }
  size_t Stops() const {
    const std::vector<uint8_t> log = Firmware().commandLog;
    // Counts over the whole command log, so a test has to compare with a count taken earlier.
    return static_cast<size_t>(std::count(log.begin(), log.end(), hw::kEcStop));
  }
  bool LogHas(const std::string& text) const { return MainLog().find(text) != std::string::npos; }
};

TEST_F(PointerCommandsTest, DrawsTheCrossAtTheToolPointAndFollowsEachPosition) {
  // Something must be projected first, or the check that the display stops would prove nothing.
  Run("PRIM_CROSS_ON");
  ASSERT_TRUE(Firmware().projecting);
  Move("2 50.0 30.0 0.05");
  EXPECT_TRUE(state_.pointer.Running());
  EXPECT_FALSE(Firmware().projecting) << "the display stops first";
  EXPECT_EQ(state_.display.current, 2);
  ExpectCentreAt(50.0, 30.0, 0.05);
  EXPECT_TRUE(Eventually([&] { return DrawsThePattern(); }));

  // Further positions only rewrite the pattern: no second stop of the
  // display, and the thread that runs draws the new cross.
  const size_t stops = Stops();
  Move("2 20.0 45.0 0.05");
  Move("3 70.0 12.5 0.05");
  EXPECT_EQ(Stops(), stops);
  ExpectCentreAt(70.0, 12.5, 0.05);
  EXPECT_TRUE(Eventually([&] { return DrawsThePattern(); }));
}

TEST_F(PointerCommandsTest, ThePointAtTheGalvoCentreGives196Points) {
  // Where the beam through the galvo centre meets the plane z = 0.
  const projection::ModelSettings model{state_.settings.systemType, state_.settings.uom};
  const projection::Ray ray =
      projection::CalcWorldRay(Projection().alignment(), model, state_.linearity, 0x8000, 0x8000);
  // Solves origin.z + t * direction.z = 0. A ray from z = 100 with direction.z = -0.5 reaches the
  // plane at t = 200.
  const double t = -ray.origin.z / ray.direction.z;
  const projection::Vec3 p = ray.origin + t * ray.direction;
  Move("2 " + std::to_string(p.x) + " " + std::to_string(p.y) + " 0");
  // 0x8000 is 32768, the middle of the range. One step is allowed for the way through decimal text
  // and back to whole steps.
  EXPECT_NEAR(Centre().first, 0x8000, 1);
  EXPECT_NEAR(Centre().second, 0x8000, 1);
  EXPECT_EQ(state_.pointer.PointCount(), 196);
}

TEST_F(PointerCommandsTest, ModeOneRestartsFromAStoppedDisplay) {
  Move("2 50.0 30.0 0.05");
  ASSERT_TRUE(state_.pointer.Running());
  const size_t stops = Stops();
  Move("1 20.0 45.0 0.05");
  // Exactly one more stop on a pointer that already runs; mode 2 in the same situation adds none.
  EXPECT_EQ(Stops(), stops + 1);
  EXPECT_TRUE(state_.pointer.Running());
  ExpectCentreAt(20.0, 45.0, 0.05);
  EXPECT_TRUE(Eventually([&] { return DrawsThePattern(); }));
}

TEST_F(PointerCommandsTest, ModeFourStopsThePointer) {
  Move("2 50.0 30.0 0.05");
  ASSERT_TRUE(state_.pointer.Running());
  // Mode 4 needs no point, so the line holds the mode alone.
  Move("4");
  EXPECT_FALSE(state_.pointer.Running());
  EXPECT_FALSE(state_.pointer.Busy());
  EXPECT_FALSE(sim_->LaserEnabled());
  EXPECT_TRUE(Lit().empty());
}

TEST_F(PointerCommandsTest, ModeFourWhileNotRunningStopsTheDisplayAndParks) {
  Run("PRIM_CROSS_ON");
  // Moves the beam off the centre, so that the parking at 0x8000 can be seen.
  Run("GALVO_MOVE_ABS", {"1000 2000"});
  // Any value other than the 2 expected below, so that the command must be what changes it.
  state_.display.Set(5);
  // A point after mode 4 does no harm: the pointer does not start and the mirrors go to the
  // centre, not to the point.
  Move("4 1 2 3");
  EXPECT_FALSE(Firmware().projecting);
  EXPECT_EQ(sim_->GalvoDac().x, 0x8000);
  EXPECT_EQ(sim_->GalvoDac().y, 0x8000);
  EXPECT_EQ(state_.display.current, 2);
  EXPECT_FALSE(state_.pointer.Running());
  EXPECT_FALSE(state_.pointer.Busy());
}

TEST_F(PointerCommandsTest, CommandsThatStopTheDisplayEndThePointer) {
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"PRIM_CROSS_ON", ""}, {"PRIM_CROSS_OFF", ""}, {"PRIM_LASER_OFF", ""},
      {"GALVO_MOVE_REL", "10 10"}, {"SYSTEM_OPERATOR_EXIT", ""}};
  for (const auto& [name, args] : commands) {
    // Each command ends the pointer, so it has to be started anew for the next one.
    Move("2 50.0 30.0 0.05");
    ASSERT_TRUE(state_.pointer.Running()) << name;
    // A command without arguments gets no line at all, which is not the same as one empty line.
    const CommandRecord r = Run(name, args.empty() ? std::vector<std::string>{} : std::vector<std::string>{args});
    EXPECT_EQ(r.resultCode, 0) << name;
    EXPECT_FALSE(state_.pointer.Running()) << name;
    EXPECT_FALSE(state_.pointer.Busy()) << name;
  }
}

TEST_F(PointerCommandsTest, AnOrdinaryCommandIsAnsweredWhileThePointerRuns) {
  Move("2 50.0 30.0 0.05");
  // Waits for one complete pass, so that the commands below meet a thread that is really drawing
  // and not one still starting.
  ASSERT_TRUE(Eventually([&] { return state_.pointer.PassesDone() >= 1; }));
  const CommandRecord r = Run("GALVO_GET_CURR_POS");
  EXPECT_EQ(r.resultCode, 0);
  EXPECT_FALSE(r.body.empty());
  EXPECT_EQ(Run("SYSTEM_LMN_HEARTBEAT").resultCode, 0);
  EXPECT_TRUE(state_.pointer.Running()) << "neither command stops the display";
}

TEST_F(PointerCommandsTest, TheExitPathEndsThePointerForGood) {
  Move("2 50.0 30.0 0.05");
  ASSERT_TRUE(state_.pointer.Running());
  LifecycleOptions options;
  // Does nothing, so the process outlives its exit path and the test can still send a position.
  options.endProcess = [](int) {};
  ASSERT_TRUE(server_->lifecycle(options).ExitPath());
  EXPECT_FALSE(state_.pointer.Busy());
  EXPECT_FALSE(sim_->LaserEnabled());
  // The command still answers 0 with an empty body, as Move() checks; only the pointer stays off.
  Move("2 20.0 45.0 0.05");
  EXPECT_FALSE(state_.pointer.Busy()) << "no pointer starts on the way out";
}

TEST_F(PointerCommandsTest, ALineWithoutModeAndPointDoesNothing) {
  // The first line has no number at all, the second has a mode and x and y but lacks z.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"abc", "MOVE_TO_XYZ: line \"abc\" does not give the mode and x y z\n"},
      {"2 50.0 30.0", "MOVE_TO_XYZ: line \"2 50.0 30.0\" does not give the mode and x y z\n"},
  };
  for (const auto& [line, logged] : lines) {
    Move(line);
    EXPECT_FALSE(state_.pointer.Running()) << line;
    EXPECT_TRUE(LogHas(logged)) << MainLog();
  }
  // No line at all is a separate case with its own message.
  Run("MOVE_TO_XYZ");
  EXPECT_TRUE(LogHas("MOVE_TO_XYZ: the mode line is missing\n"));
  EXPECT_FALSE(state_.pointer.Running());
}

TEST_F(PointerCommandsTest, AnUnknownModeMovesThePointerWithALogLine) {
  // Treated like a position in mode 2, apart from the log line.
  Move("7 50.0 30.0 0.05");
  EXPECT_TRUE(LogHas("MOVE_TO_XYZ: mode 7 is none of 1 to 4: the pointer moves\n")) << MainLog();
  EXPECT_TRUE(state_.pointer.Running());
  ExpectCentreAt(50.0, 30.0, 0.05);
}

TEST_F(PointerCommandsTest, APointBehindTheProjectorLeavesTheCrossWhereItWas) {
  Move("2 50.0 30.0 0.05");
  const std::pair<int, int> before = Centre();
  // A refused point must not disturb a pointer that runs: neither its pattern nor its thread
  // changes.
  Move("2 50.0 30.0 100000.0");
  EXPECT_TRUE(LogHas("MOVE_TO_XYZ: point 50.0000 30.0000 100000.0000 is not in front of the projector: the "
                     "pointer is not drawn there\n"))
      << MainLog();
  EXPECT_EQ(Centre(), before);
  EXPECT_TRUE(state_.pointer.Running());
}

TEST_F(PointerCommandsTest, APointBeyondTheGalvosReachIsDrawnAtTheFieldEdge) {
  Move("2 5000.0 30.0 0.05");
  EXPECT_TRUE(LogHas("MOVE_TO_XYZ: point 5000.0000 30.0000 0.0500 is beyond the galvos' reach: the pointer is "
                     "drawn at the edge of the field\n"))
      << MainLog();
  EXPECT_TRUE(state_.pointer.Running());
  const PointerPattern p = state_.pointer.Pattern();
  const int cx = Centre().first;
  // The centre may end at either side of the field, since the test does not fix which way the
  // galvo turns for a growing x.
  EXPECT_TRUE(cx <= 1 || cx >= 65534) << cx;
  // With the centre at the edge, one arm of the cross would reach past it; its points too must
  // stay within the 16-bit range.
  EXPECT_TRUE(std::all_of(p.x.begin(), p.x.end(), [](int x) { return x >= 0 && x <= 65535; }));
}

// The plain rig, for a head on which no alignment was made.
class PointerWithoutAlignmentTest : public testing::StateRig {};

TEST_F(PointerWithoutAlignmentTest, DrawsNothingAndSaysSo) {
  MakeHead();
  const CommandRecord r = Run("MOVE_TO_XYZ", {"2 50.0 30.0 0.05"});
  EXPECT_EQ(r.resultCode, 0);
  EXPECT_NE(MainLog().find("MOVE_TO_XYZ: no alignment exists: the pointer is not drawn\n"), std::string::npos)
      << MainLog();
  EXPECT_FALSE(state_.pointer.Running());
  EXPECT_FALSE(state_.pointer.Busy());
  EXPECT_EQ(state_.display.current, 2) << "the display was stopped all the same";
  // Stopping needs no alignment, so mode 4 is accepted here too.
  EXPECT_EQ(Run("MOVE_TO_XYZ", {"4"}).resultCode, 0);
}

}  // namespace
}  // namespace kpx::server
