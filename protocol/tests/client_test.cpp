/*
 * Checks the client's end of the exchange by files, from the name and text of a command to the
 * reading and explaining of its answer. The tests of pure text functions run on tables of cases.
 * Those of CommandClient work in a temporary directory, where the test itself plays the server by
 * writing the response file.
 */
#include "kpx/protocol/client.h"

#include <gtest/gtest.h>

#include "kpx/testsupport/temp_root.h"

namespace kpx::protocol {
namespace {

using testsupport::TempRoot;

TEST(Client, NamesThatCouldLeaveTheDirectoryAreRefused) {
  for (const char* bad : {"", ".", "..", "../x", "a/b", "..\\x", "/abs"}) {
    EXPECT_FALSE(ValidClientName(bad)) << bad;
  }
  // The length is given because a view made from the bare literal would end at the zero byte and
  // test just "a".
  EXPECT_FALSE(ValidClientName(std::string_view("a\0b", 3)));
  for (const char* good : {"PLY3", "A.B", "job-7_x"}) EXPECT_TRUE(ValidClientName(good)) << good;
}

TEST(Client, CommandFileTextEndsWithTheMarker) {
  EXPECT_EQ(CommandFileText("GALVO_MOVE_ABS", {"100 200"}), "GALVO_MOVE_ABS\n100 200\nEOD\n");
  EXPECT_EQ(CommandFileText("ALIGN_SETUP", {}), "ALIGN_SETUP\nEOD\n");
}

TEST(Client, ParseResponse) {
  struct Case {
    const char* text;
    bool wellFormed;
    int refusal;
    int result;
  };
  // The third line may lack its line feed ("X\n0\n5" gives result 5), but it must be there, and
  // the second must be a number.
  const Case cases[] = {
      {"ALIGN_SETUP\n0\n0\n", true, 0, 0},
      {"X\n1\n-1\nA\nmessage\n", true, 1, -1},
      {"X\n0\n5", true, 0, 5},
      {"X\n0\n", false, 0, 0},
      {"X\nzero\n0\n", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    Response r = ParseResponse(c.text);
    EXPECT_EQ(r.wellFormed, c.wellFormed) << c.text;
    // The codes of a malformed response are not compared, so the zeros in those cases are just
    // fillers.
    if (!c.wellFormed) continue;
    EXPECT_EQ(r.refusalFlag, c.refusal) << c.text;
    EXPECT_EQ(r.resultCode, c.result) << c.text;
  }
}

TEST_F(TempRoot, ClientSendRemovesStaleResponseAndKeepsAWaitingCommand) {
  WriteFile("C.kpxrsp", "stale\n0\n0\n");
  CommandClient client(dir_, "C");
  ASSERT_EQ(client.Send("ALIGN_SETUP\nEOD\n"), SendStatus::kSent);
  EXPECT_FALSE(Exists("C.kpxrsp"));
  EXPECT_EQ(ReadFile(Path("C.kpxcmd")), "ALIGN_SETUP\nEOD\n");
  // A command not yet collected must survive a second Send: the file still holds ALIGN_SETUP, not
  // PRIM_LASER_ON.
  EXPECT_EQ(client.Send("PRIM_LASER_ON\nEOD\n"), SendStatus::kAlreadyWaiting);
  EXPECT_EQ(ReadFile(Path("C.kpxcmd")), "ALIGN_SETUP\nEOD\n");
  // Nobody answers here, so the wait ends without a value. It leaves the command in place, which
  // is why Withdraw still has something to remove.
  EXPECT_FALSE(client.Await(20).has_value());
  EXPECT_TRUE(client.Withdraw());
  EXPECT_FALSE(client.CommandWaiting());
  // Only the command file is left behind, no temporary.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(TempRoot, ClientAwaitReadsAndRemovesTheResponse) {
  CommandClient client(dir_, "C");
  // The response is written without a Send before it, since Send would remove it as stale.
  WriteFile("C.kpxrsp", "ALIGN_SETUP\n1\n0\nB\n");
  auto r = client.Await(1000);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->refusalFlag, 1);
  EXPECT_FALSE(Exists("C.kpxrsp"));
}

TEST(Client, TerseAnswersAreExplained) {
  struct Case {
    const char* text;
    const char* sent;
    const char* hint;  // the start of the explanation; "" for none
  };
  const Case cases[] = {
      {"GALVO_MOV_ABS\n0\n5\n", "galvo_mov_abs",
       "result 5: the server knows no command \"galvo_mov_abs\"; did you mean GALVO_MOVE_ABS?"},
      {"GALVO_MOVE_ABS\n0\n-1\n", "GALVO_MOVE_ABS", "result -1 with no text:"},
      {"PARM_SET_TOOL\n0\n-1\nFalse\nLine 1 does not give the count\n", "parm_set_tool",
       "result -1 for PARM_SET_TOOL: the definition cannot be used"},
      {"ALIGN_CALC_FINAL\n0\n5\n5\n-1.000000\n-1.000000", "ALIGN_CALC_FINAL",
       "result 5 for ALIGN_CALC_FINAL: the number of targets"},  // known: not the unknown-command 5
      {"FOCUS_MOVE_MOTOR\n0\n15\n-1 -1\n", "FOCUS_MOVE_MOTOR",
       "result 15 for FOCUS_MOVE_MOTOR: this system type has no focus motor"},
      {"SYSTEM_TAKEOWN\n0\n7\n", "SYSTEM_TAKEOWN", ""},  // a code the entry does not list
      {"GALVO_GET_CURR_POS\n0\n0\n30000 34000\n", "GALVO_GET_CURR_POS", ""},
      {"GALVO_MOVE_ABS\n1\n-1\n", "GALVO_MOVE_ABS", ""},  // refused: the owner is named elsewhere
  };
  for (const Case& c : cases) {
    const std::string hint = ExplainResponse(ParseResponse(c.text), c.sent);
    // rfind from position 0 can match just at the start, so this tests a prefix. An empty hint is
    // a prefix of any text, hence the stricter check that follows.
    EXPECT_EQ(hint.rfind(c.hint, 0), 0u) << c.text << " -> " << hint;
    if (*c.hint == '\0') {
      EXPECT_EQ(hint, "") << c.text;
    }
  }
}

}  // namespace
}  // namespace kpx::protocol
