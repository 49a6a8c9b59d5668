// The server as BuildServer puts it together: the commands it answers, the
// wiring faults that stop the assembly, and one answer for a port error
// whichever module's command met it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "kpx/server/command_families.h"
#include "state_rig.h"

namespace kpx::server {
namespace {

const std::filesystem::path kReadme =
    std::filesystem::path(__FILE__).parent_path() / "../../README.md";

// The command names the README lists as not available in this build.
std::set<std::string> ReadmeNotAvailable() {
  std::ifstream in(kReadme);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const size_t from = all.find("Not available yet");
  const size_t to = all.find("\n\n", all.find("\n\n", from) + 2);
  const std::string section = all.substr(from, to - from);
  std::set<std::string> names;
  const std::regex name("`([A-Z_]+)`");
  for (std::sregex_iterator i(section.begin(), section.end(), name), end; i != end; ++i)
    names.insert((*i)[1]);
  return names;
}

TEST(AssemblyTest, BuiltServerAnswersTheTableLessTheReadmesNotAvailableList) {
  const std::unique_ptr<Server> server = BuildServer({});
  const std::set<std::string> missing = ReadmeNotAvailable();
  ASSERT_FALSE(missing.empty()) << "the README's list was not found";
  std::set<std::string> expected;
  for (int code = 0; code < kCommandCount; ++code) {
    const std::string name(CommandName(code));
    if (!missing.contains(name)) expected.insert(name);
  }
  std::set<std::string> answered;
  for (std::string_view n : server->Commands()) answered.insert(std::string(n));
  EXPECT_EQ(answered, expected);
  EXPECT_EQ(answered.size() + missing.size(), 108u);
}

TEST(AssemblyTest, WiringFaultsStopTheAssembly) {
  auto nothing = [](ServerContext&, CommandRecord&, CommandRecord&) {};
  HandlerTable table;
  EXPECT_THROW(table.Register("NO_SUCH_COMMAND", nothing), RegistrationError);
  EXPECT_THROW(table.Register("prim_laser_on", nothing), RegistrationError) << "names are exact";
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
  MakeHead();
  state_.ports().ClosePortDriver();
  const CommandRecord r = Run(GetParam(), {"1 2"});
  EXPECT_EQ(r.resultCode, -1);
  EXPECT_EQ(r.body, "False\nERROR: Driver: galvo move request failed, system error 6\n");
  EXPECT_NE(MainLog().find("ERROR: Driver: galvo move request failed, system error 6\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Commands, PortErrorAnswers,
                         ::testing::Values("GALVO_MOVE_ABS", "PRIM_CROSS_OFF",
                                           "PROJECTION_RECORD_IMAGE_MODE_OFF"));

}  // namespace
}  // namespace kpx::server
