// The command trace in the main log and the command records.

#include <regex>

#include "server_process.h"

namespace kpx::integration {
namespace {

// Gives commands to a running server, as dropped files or through kpxcmd, and matches its logs
// against regular expressions, because times and command numbers differ between runs. The settings
// are written before the server starts, so they are in place when it comes up. The tests wait for
// a response before reading a log, since the answer shows that the commands have been handled.
class LogRecordsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    WriteSystemSettings("OutputLevel=2\nLogging=1\nLoggingTime=1\n");
    StartServer();
  }
};

TEST_F(LogRecordsTest, ThreeQuietCommandsGiveOneRunLine) {
  // Sorted names keep the order; the last one is answered after the others ran.
  Drop("M.1.kpxcmd", "GALVO_MOVE_REL\n1 1\nEOD\n");
  Drop("M.2.kpxcmd", "GALVO_MOVE_REL\n1 1\nEOD\n");
  Drop("M.3.kpxcmd", "GALVO_MOVE_REL\n1 1\nEOD\n");
  Drop("M.4.kpxcmd", "PRIM_LASER_ON\nEOD\n");
  ASSERT_NE(AwaitFile("M.4.kpxrsp"), "<none>");
  std::smatch m;
  const std::string log = MainLog();
  const std::regex run(
      R"(\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d:[ \d]{3} \* +(\d+) GALVO_MOVE_REL - issued 3 times \n)"
      R"(\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d:[ \d]{3} \* +(\d+) PRIM_LASER_ON  :::\d\d:[ \d]{3}\n)");
  ASSERT_TRUE(std::regex_search(log, m, run)) << log;
  // Quiet commands use up numbers too: if the run line carries 12, the three moves took 12 to 14
  // and PRIM_LASER_ON has 15.
  EXPECT_EQ(std::stoi(m[2]), std::stoi(m[1]) + 3);
  EXPECT_FALSE(Exists("M.1.kpxrsp"));
}

TEST_F(LogRecordsTest, MissingEndMarkerCostsFiveErrorRecordsThenRuns) {
  Drop("NOEOD.kpxcmd", "ALIGN_SETUP\n5\n");
  EXPECT_EQ(AwaitFile("NOEOD.kpxrsp"), "ALIGN_SETUP\n0\n0\n");
  const std::string records = CommandRecords();
  std::string expected;
  for (int n = 0; n < 5; ++n) {
    // The error number runs from 0 to 4, and the name pattern also accepts an empty command name.
    expected += R"(\*\*\*ERROR\*\*\* - DTS [-/:\d ]+ \* ERROR # +)" + std::to_string(n) +
                R"(\n<NOEOD>\n<[A-Z_]*>\n<-1>\n<>\n)";
  }
  expected += R"(DTS [-/:\d ]+ \* +\d+\n<NOEOD>\n<ALIGN_SETUP>\n<-1>\n<5\n>\n)";
  // The request's record carries -1 where the response's carries the result, here 0 with an empty
  // body.
  expected += R"(DTS [-/:\d ]+ \* +\d+\n<NOEOD>\n<ALIGN_SETUP>\n<0>\n<>\n)";
  EXPECT_TRUE(std::regex_search(records, std::regex(expected))) << records;
}

TEST_F(LogRecordsTest, RequestAndResponseAreRecorded) {
  EXPECT_EQ(Kpxcmd({"-n", "REC", "ALIGN_SETUP", "arg"}).exitStatus, 0);
  EXPECT_TRUE(std::regex_search(
      CommandRecords(),
      std::regex(R"(<REC>\n<ALIGN_SETUP>\n<-1>\n<arg\nEOD\n>\n)"
                 R"(DTS [-/:\d ]+ \* +\d+\n<REC>\n<ALIGN_SETUP>\n<0>\n<>\n)")))
      << CommandRecords();
}

}  // namespace
}  // namespace kpx::integration
