// The server as BuildServer puts it together: the commands it answers, the
// wiring faults that stop the assembly, and one answer for a port error
// whichever module's command met it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kpx/protocol/command_reference.h"
#include "kpx/server/alignment_commands.h"
#include "kpx/server/command_families.h"
#include "kpx/server/feature_commands.h"
#include "kpx/server/layer_commands.h"
#include "kpx/server/pointer_commands.h"
#include "kpx/server/positioning_commands.h"
#include "kpx/server/target_commands.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

// The 108 in the last check has a job of its own. Both sets follow the command table, so they
// would still match if a command vanished from the table and the server together. The fixed number
// catches that, and must be changed by hand when the table grows.
TEST(AssemblyTest, BuiltServerAnswersEveryCommandOfTheTable) {
  const std::unique_ptr<Server> server = BuildServer({});
  std::set<std::string> expected;
  for (int code = 0; code < kCommandCount; ++code) expected.insert(std::string(CommandName(code)));
  std::set<std::string> answered;
  for (std::string_view n : server->Commands()) answered.insert(std::string(n));
  EXPECT_EQ(answered, expected);
  EXPECT_EQ(answered.size(), 108u);
}

// The command reference names the module that serves each command: every
// module's table, as the built server holds it, against the reference, both
// ways.
TEST(AssemblyTest, TheCommandReferenceNamesTheModuleThatServesEachCommand) {
  const std::unique_ptr<Server> server = BuildServer({});
  ServerState& s = server->state();
  // Two kinds of source feed this list: free functions that build a table from the server's state,
  // and modules looked up in the server itself. `server` has to outlive both, as `s` refers into
  // it.
  const std::pair<const char*, CommandTable> modules[] = {
      {"nothing", NothingCommands()},
      {"ownership", OwnershipCommands()},
      {"primitive", PrimitiveCommands(s)},
      {"galvo", GalvoCommands(s)},
      {"system", SystemCommands(s)},
      {"parameter", ParameterCommands(s)},
      {"focus", FocusCommands(s)},
      {"cursor", CursorCommands(s)},
      {"projection", server->Find<ProjectionModule>()->Commands()},
      {"layer", server->Find<LayerModule>()->Commands()},
      {"pointer", server->Find<PointerModule>()->Commands()},
      {"target", server->Find<TargetModule>()->Commands()},
      {"alignment", server->Find<AlignmentModule>()->Commands()},
      {"positioning", server->Find<PositioningModule>()->Commands()},
      {"feature", server->Find<FeatureModule>()->Commands()},
  };
  std::set<std::string> served;
  for (const auto& [module, table] : modules) {
    for (const CommandEntry& entry : table) {
      served.insert(std::string(entry.name));
      const protocol::CommandReference* c = protocol::FindCommandReference(entry.name);
      // ASSERT rather than EXPECT, because the next line reads through `c`. A null entry ends the
      // test here with the command's name.
      ASSERT_NE(c, nullptr) << entry.name << " is served but not described";
      EXPECT_EQ(c->module, module) << entry.name;
    }
  }
  std::set<std::string> described;
  for (const protocol::CommandReference& c : protocol::CommandReferences()) described.insert(std::string(c.name));
  // The loop has shown that what is served is described. This comparison adds the other direction,
  // a described command that no table in the list serves.
  EXPECT_EQ(served, described);
  std::set<std::string> answered;
  for (std::string_view n : server->Commands()) answered.insert(std::string(n));
  EXPECT_EQ(answered, served) << "a module of the build is missing from this list";
}

TEST(AssemblyTest, WiringFaultsStopTheAssembly) {
  // A valid handler that does nothing, so that the first two refusals below can come from the name
  // alone.
  auto nothing = [](ServerContext&, CommandRecord&, CommandRecord&) {};
  HandlerTable table;
  EXPECT_THROW(table.Register("NO_SUCH_COMMAND", nothing), RegistrationError);
  EXPECT_THROW(table.Register("prim_laser_on", nothing), RegistrationError) << "names are exact";
  // An empty handler is refused even under a valid name, and the refusal must leave the name free:
  // the registration on the next line has to succeed before the one after it can fail as a
  // duplicate.
  EXPECT_THROW(table.Register("PRIM_LASER_ON", CommandHandler{}), RegistrationError);
  table.Register("PRIM_LASER_ON", nothing);
  EXPECT_THROW(table.Register("PRIM_LASER_ON", nothing), RegistrationError);

  const std::unique_ptr<Server> server = BuildServer({});
  EXPECT_THROW(server->Add(CommandFamily({{"GALVO_MOVE_ABS", nothing}})), RegistrationError)
      << "a second module claiming a command";
}

class PortErrorAnswers : public testing::StateRig,
                         public ::testing::WithParamInterface<const char*> {};

// A closed driver fails the first port request of each: the answer is the
// dispatcher's, whatever module the command belongs to.
TEST_P(PortErrorAnswers, AreTheSameForEveryModule) {
  // The driver is closed after MakeHead, so that the failure is met by the command and not by the
  // preparation.
  MakeHead();
  state_.ports().ClosePortDriver();
  const CommandRecord r = Run(GetParam(), {"1 2"});
  EXPECT_EQ(r.resultCode, -1);
  EXPECT_EQ(r.body, "False\nERROR: Driver: galvo move request failed, system error 6\n");
  // The log carries the same message as the body, without the leading "False" line.
  EXPECT_NE(MainLog().find("ERROR: Driver: galvo move request failed, system error 6\n"),
            std::string::npos);
}

// The expected text is compared whole and names the galvo move request, so a command added here
// must meet that request first when the driver is closed.
INSTANTIATE_TEST_SUITE_P(Commands, PortErrorAnswers,
                         ::testing::Values("GALVO_MOVE_ABS", "PRIM_CROSS_OFF",
                                           "PROJECTION_RECORD_IMAGE_MODE_OFF"));

}  // namespace
}  // namespace kpx::server
