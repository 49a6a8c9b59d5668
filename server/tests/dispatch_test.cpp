/*
 * Sends commands through CheckOwnershipAndDispatch on one ServerContext and checks what is left
 * behind: response record, owner, status text, performance counts and main log. The fixture's Run
 * fills the context's own command and response records, dispatches, then advances the command
 * counter. Since the context lives for a whole test, a command sees the owner, result code and
 * counter left by those before it, and the order of Run calls is part of what is tested. The trace
 * tests set the counter or the log level first and then match the log against patterns.
 */
#include "kpx/server/dispatch.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kpx/server/command_families.h"
#include "kpx/testsupport/temp_root.h"

namespace kpx::server {
namespace {

using testsupport::TempRoot;

// Runs one command through the ownership check as the command loop does.
class DispatchTest : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    // Only the families of the dispatcher itself: every other code answers
    // "not available" here, whatever the program registers.
    context.handlers.Register(NothingCommands());
    context.handlers.Register(OwnershipCommands());
  }
  // Clears the response body but not its result code, so a refused command still shows the code of
  // the one before. The returned reference is to context.response, which the next Run overwrites:
  // check it before calling again.
  CommandRecord& Run(const std::string& client, const std::string& text,
                     const std::string& body = "EOD\n") {
    CommandRecord& cmd = context.command;
    cmd.ResetRecord();
    cmd.SetClientName(client);
    cmd.SetCommandText(text);
    cmd.AppendBody(body);
    CommandRecord& rsp = context.response;
    rsp.ClearBody();
    rsp.SetClientName(client);
    rsp.SetCommandText(text);
    CheckOwnershipAndDispatch(context, cmd, rsp);
    // Advanced after the dispatch, so the log shows the number from before: the first command of a
    // fresh context is 0, the second 1.
    ++context.commandCounter;
    return rsp;
  }
  ServerContext context;
};

// One command and the state expected right after it. `refusal` and `result` are separate because a
// refused command keeps an older result code.
struct OwnershipStep {
  std::string client;
  std::string command;
  std::string body;
  int refusal;
  int result;
  std::string responseBody;
  std::string ownerAfter;
};

TEST_F(DispatchTest, OwnershipRulesAndTakeOver) {
  // The rows form one story and can't be reordered. A takes the free ownership and B is refused,
  // but AB, whose name begins with the owner's, passes without becoming owner. B's take-over fails
  // with 0 and succeeds with 1, after which A is the one refused. With 2 the owner is cleared and
  // the result is 2. C then takes the free ownership with an empty body, and 7 comes back as the
  // result with C still owner.
  const std::vector<OwnershipStep> steps = {
      {"A", "ALIGN_SETUP", "EOD\n", 0, 0, "", "A"},
      // The result code of a refused command is the previous command's.
      {"B", "ALIGN_SETUP", "EOD\n", 1, 0,
       "A\nCommand <ALIGN_SETUP> from <B> not performed: Owned by <A>\n", "A"},
      {"AB", "ALIGN_SETUP", "EOD\n", 0, 0, "", "A"},
      {"B", "SYSTEM_TAKEOWN", "0\nEOD\n", 1, 0,
       "A\nCommand <SYSTEM_TAKEOWN> from <B> not performed: Owned by <A> and owner_force is "
       "<0>\n\n",
       "A"},
      {"B", "SYSTEM_TAKEOWN", "1\nEOD\n", 0, 0, "Ownership taken from <A> by <B>\n\n", "B"},
      {"A", "ALIGN_SETUP", "EOD\n", 1, 0,
       "B\nCommand <ALIGN_SETUP> from <A> not performed: Owned by <B>\n", "B"},
      {"B", "SYSTEM_TAKEOWN", "2\nEOD\n", 0, 2, "", ""},
      {"C", "SYSTEM_TAKEOWN", "", 0, 0, "", "C"},
      {"C", "SYSTEM_TAKEOWN", "7\nEOD\n", 0, 7, "", "C"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const OwnershipStep& s = steps[i];
    CommandRecord& rsp = Run(s.client, s.command, s.body);
    EXPECT_EQ(rsp.refusalFlag, s.refusal) << "step " << i;
    EXPECT_EQ(rsp.resultCode, s.result) << "step " << i;
    EXPECT_EQ(rsp.body, s.responseBody) << "step " << i;
    EXPECT_EQ(context.owner, s.ownerAfter) << "step " << i;
  }
}

TEST_F(DispatchTest, RefusalKeepsThePreviousResultCode) {
  // A becomes owner although the command itself fails. Had B's ALIGN_SETUP been dispatched, the
  // result would be 0.
  Run("A", "PRIM_LASER_ON");  // not built yet: result -1
  EXPECT_EQ(Run("B", "ALIGN_SETUP").resultCode, -1);
}

TEST_F(DispatchTest, RefusalsAreLoggedAtLevelTwo) {
  Run("A", "ALIGN_SETUP");
  Run("B", "ALIGN_SETUP");
  // The number is 1 because A's command was 0. The pattern is searched for, not matched whole, so
  // A's own trace may stand before it.
  const std::regex record(
      R"(\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d:[ \d]{3} \*     1 ALIGN_SETUP  ::: Command <ALIGN_SETUP> from <B> not performed: Owned by <A>\n)");
  EXPECT_TRUE(std::regex_search(MainLog(), record)) << MainLog();
  EXPECT_EQ(context.statusText, "Command <ALIGN_SETUP> from <B> not performed: Owned by <A>\n");
}

TEST_F(DispatchTest, StatusTextResultAndBodyPerKindOfCommand) {
  struct Case {
    const char* text;
    int result;
    const char* body;
    const char* status;
  };
  // Names are compared exactly: a trailing blank makes a known command unrecognized, with result 5
  // and no body. A known name without a handler gets -1 and an explanation instead, and its status
  // text is that of a normal command.
  const Case cases[] = {
      {"ALIGN_SETUP", 0, "", "Command \"ALIGN_SETUP\""},
      {"NEW_COMMAND_UPPER_LIMIT", 0, "", "Command \"NEW_COMMAND_UPPER_LIMIT\""},
      {"ILLEGAL_CMDS", 0, "", "Command \"ILLEGAL_CMDS\""},
      {"PRIM_LASER_ON ", 5, "", "Unrecognized command \"PRIM_LASER_ON \""},
      {"", 5, "", "Unrecognized command \"\""},
      {"PRIM_LASER_ON", -1, "False\nCommand PRIM_LASER_ON is not available in this build\n",
       "Command \"PRIM_LASER_ON\""},
  };
  for (const Case& c : cases) {
    CommandRecord& rsp = Run("A", c.text);
    EXPECT_EQ(rsp.resultCode, c.result) << c.text;
    EXPECT_EQ(rsp.refusalFlag, 0) << c.text;
    EXPECT_EQ(rsp.body, c.body) << c.text;
    EXPECT_EQ(context.statusText, c.status) << c.text;
  }
}

TEST_F(DispatchTest, StatusTextIsCappedAt255) {
  // The name is unknown, so the uncut text would be 22 characters of lead-in, 400 of name and a
  // closing quote, 423 in all.
  Run("A", std::string(400, 'Q'));
  EXPECT_EQ(context.statusText.size(), kMaxStatusText);
}

TEST_F(DispatchTest, HandlerGetsItsOwnCopyOfTheCommand) {
  std::vector<std::string> seen;
  context.handlers.Register("GALVO_GET_CURR_POS", [&](ServerContext&, CommandRecord& cmd,
                                                  CommandRecord& rsp) {
    std::string line;
    while (cmd.NextArgumentLine(line) > 0) seen.push_back(line);
    rsp.AppendBody("30000 41000\n");
  });
  CommandRecord& rsp = Run("A", "GALVO_GET_CURR_POS", "x\ny\nEOD\n");
  // The closing EOD reaches the handler as an ordinary line; it is not stripped on the way.
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "y", "EOD"}));
  // The handler read to the end, yet the cursor of the original record has not moved.
  EXPECT_EQ(context.command.argumentCursor, 0);
  EXPECT_EQ(rsp.body, "30000 41000\n");
}

TEST_F(DispatchTest, HandlerThatThrowsAnswersFalseAndTheServerGoesOn) {
  context.handlers.Register("GALVO_GET_CURR_POS", [](ServerContext&, CommandRecord&,
                                                 CommandRecord& rsp) {
    // Text added before the throw must not survive: the expected body starts afresh with "False".
    rsp.AppendBody("half an answer\n");
    throw std::runtime_error("port request 0x2 failed with code 31");
  });
  CommandRecord& rsp = Run("A", "GALVO_GET_CURR_POS");
  EXPECT_EQ(rsp.resultCode, -1);
  EXPECT_EQ(rsp.body,
            "False\nCommand GALVO_GET_CURR_POS failed: port request 0x2 failed with code 31\n");
  EXPECT_EQ(Run("A", "ALIGN_SETUP").resultCode, 0);  // the next command is served as usual
}

TEST_F(DispatchTest, CountsEveryCommandUnknownUnderCodeZero) {
  context.perf.PerfReset(107, 108);
  Run("A", "ALIGN_SETUP");
  Run("A", "NO_SUCH_COMMAND");
  Run("B", "ALIGN_SETUP");  // refused: not dispatched, not counted
  // MOVE_TO_XYZ has no handler in this fixture and still counts twice, so the count is of
  // dispatched commands, not of successful ones.
  Run("A", "MOVE_TO_XYZ");
  Run("A", "MOVE_TO_XYZ");
  EXPECT_EQ(context.perf.entry(kAlignSetup).count, 1);
  EXPECT_EQ(context.perf.entry(kIllegalCmds).count, 1);
  EXPECT_EQ(context.perf.entry(kMoveToXyz).count, 2);
}

TEST(FirstInteger, ReadsLikeScanfPercentD) {
  // Leading blanks and newlines are skipped, text without a number gives 0, and a value too large
  // is held at the int maximum. In the last case the literal is split so that "\05" is not read as
  // a single escape, and the length is given because the string would otherwise end at the NUL.
  const std::pair<std::string, int> cases[] = {
      {"1\nEOD\n", 1}, {"  -2 x", -2}, {"\n\n3", 3}, {"", 0}, {"EOD\n", 0},
      {"99999999999999", 2147483647}, {std::string("\0" "5", 2), 0},
  };
  for (const auto& [body, value] : cases) EXPECT_EQ(FirstInteger(body), value) << body;
}

// The command trace in the main log.
class TraceTest : public DispatchTest {
 protected:
  // The milliseconds may be padded with blanks, hence the blank in the last class.
  static constexpr const char* kTime = R"(\d{4}/\d\d/\d\d-\d\d:\d\d:\d\d:[ \d]{3})";
  bool LogHas(const std::string& pattern) {
    return std::regex_search(MainLog(), std::regex(pattern));
  }
};

TEST_F(TraceTest, KnownCommandIsOneLineWithStartAndEndTimes) {
  context.commandCounter = 12;
  Run("A", "ALIGN_SETUP");
  EXPECT_TRUE(LogHas(std::string("^") + kTime + R"( \*    12 ALIGN_SETUP  :::\d\d:[ \d]{3}\n$)"))
      << MainLog();
}

TEST_F(TraceTest, RunOfThreeQuietCommandsIsOneLine) {
  // The run's line bears the number of its first command, 5. Three commands later ALIGN_SETUP,
  // which ends the run, is number 8.
  context.commandCounter = 5;
  Run("A", "GALVO_MOVE_REL", "1 1\nEOD\n");
  Run("A", "GALVO_MOVE_REL", "1 1\nEOD\n");
  Run("A", "GALVO_MOVE_REL", "1 1\nEOD\n");
  Run("A", "ALIGN_SETUP");
  EXPECT_TRUE(LogHas(std::string("^") + kTime + R"( \*     5 GALVO_MOVE_REL - issued 3 times \n)" +
                     kTime + R"( \*     8 ALIGN_SETUP  :::\d\d:[ \d]{3}\n$)"))
      << MainLog();
}

TEST_F(TraceTest, MixedQuietRunIsNamedAfterItsLastCommand) {
  Run("A", "MOVE_TO_XYZ");
  Run("A", "GALVO_MOVE_REL");
  Run("A", "ALIGN_SETUP");
  // Number 0 belongs to MOVE_TO_XYZ, while the name is from the second command; the count covers
  // both.
  EXPECT_TRUE(LogHas(R"( \*     0 GALVO_MOVE_REL - issued 2 times \n)")) << MainLog();
}

TEST_F(TraceTest, UnknownCommandCarriesTheUrcMark) {
  context.commandCounter = 3;
  Run("A", "BOGUS");
  EXPECT_TRUE(LogHas(std::string("^") + kTime + R"( \*     3 \*URC\*-BOGUS  :::\d\d:[ \d]{3}\n$)"))
      << MainLog();
}

TEST_F(TraceTest, AtLevelZeroUnknownLeavesOnlyTheEndPiece) {
  // Must be set before Run, as the trace is written during the dispatch. Number, mark and name are
  // then left out, but the closing time is still written.
  log::Settings().outputLevel = 0;
  Run("A", "BOGUS");
  EXPECT_TRUE(LogHas(R"(^ :::\d\d:[ \d]{3}\n$)")) << MainLog();
}

}  // namespace
}  // namespace kpx::server
