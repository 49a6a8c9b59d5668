/*
 * Pins down the table that maps command names to codes, and the properties looked up by code: the
 * argument lines a command reads and whether it is quiet. Codes are positions from 0 to
 * kCommandCount - 1, so inserting or removing a name shifts those behind it. The tests combine a
 * round trip over the whole table with fixed samples, and also ask for codes just outside the
 * range.
 */
#include "kpx/protocol/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kpx::protocol {
namespace {

TEST(CommandTable, HoldsOneHundredEightDistinctUpperCaseNames) {
  std::set<std::string_view> names;
  for (int code = 0; code < kCommandCount; ++code) {
    std::string_view name = CommandName(code);
    ASSERT_FALSE(name.empty()) << code;
    for (char c : name) EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_') << name;
    // The round trip also catches a name entered twice, as the lookup can return just one of its
    // two codes.
    EXPECT_EQ(LookUpCommand(name), code) << name;
    names.insert(name);
  }
  // The number is written out, not taken from kCommandCount, so that a change in the size of the
  // table is noticed here.
  EXPECT_EQ(names.size(), 108u);
  EXPECT_TRUE(CommandName(-1).empty());
  EXPECT_TRUE(CommandName(108).empty());
}

// Codes are part of the protocol: spot-check the ones clients depend on,
// spread over the whole table so a shifted entry shows up.
TEST(CommandTable, CodesMatchTheProtocol) {
  const std::pair<int, const char*> cases[] = {
      {0, "ILLEGAL_CMDS"},          {10, "ALIGN_SETUP"},
      {22, "XFOCUS_CANCEL"},        {29, "GALVO_GET_CURR_POS"},
      {32, "GALVO_MOVE_REL"},       {45, "PRIM_LASER_ON"},
      {51, "PRIM_TEXT_ON"},         {52, "PRIM_TEXT_OFF"},
      {57, "PRIM_SEL_PHOTODIODE_CHANNEL"}, {69, "PROJECTION_GET_RECORD_IMAGE_EXPOSURE"},
      {77, "SYSTEM_DUMP_PERF_DATA"}, {83, "SYSTEM_LMN_EXIT"},
      {86, "SYSTEM_TAKEOWN"},       {96, "MOVE_TO_XYZ"},
      {103, "DO_SCAN_BOX_XYZ"},     {106, "PROJECT_DISCRETE_PTS"},
      {107, "NEW_COMMAND_UPPER_LIMIT"},
  };
  for (auto [code, name] : cases) EXPECT_EQ(CommandName(code), name);
}

TEST(CommandTable, LookUpNeedsTheExactName) {
  EXPECT_EQ(LookUpCommand("PRIM_LASER_ON "), kUnknownCommand);
  EXPECT_EQ(LookUpCommand("PRIM_LASER_O"), kUnknownCommand);
  EXPECT_EQ(LookUpCommand("prim_laser_on"), kUnknownCommand);  // callers upper-case first
  EXPECT_EQ(LookUpCommand(""), kUnknownCommand);
  // The 12 characters are the 11 of the name and a zero byte. The lookup must compare the full
  // length and not stop at the zero as a C string would.
  EXPECT_EQ(LookUpCommand(std::string_view("ALIGN_SETUP\0", 12)), kUnknownCommand);
}

// What each handler reads, spot-checked per kind: none, one line (also one
// parsed from the start of the body), several (fixed or counted).
TEST(CommandTable, ArgumentLinesOfTheCommands) {
  const std::pair<const char*, ArgumentLines> cases[] = {
      {"PRIM_CROSS_ON", ArgumentLines::kNone},         {"SYSTEM_LMN_HEARTBEAT", ArgumentLines::kNone},
      {"PROJECTION_ON", ArgumentLines::kNone},         {"ALIGN_SETUP", ArgumentLines::kNone},
      {"GALVO_MOVE_ABS", ArgumentLines::kOne},         {"GALVO_MOVE_REL", ArgumentLines::kOne},
      {"PARM_SET_PARAMS", ArgumentLines::kOne},        {"PROJECTION_FROM_FILE", ArgumentLines::kOne},
      {"SYSTEM_TAKEOWN", ArgumentLines::kOne},         {"TARGET_SCAN_AUTO", ArgumentLines::kOne},
      {"PROJECTION_APPEND", ArgumentLines::kSeveral},  {"PROJECTION_CAGDP", ArgumentLines::kSeveral},
      {"PARM_SET_TOOL", ArgumentLines::kSeveral},      {"PROJECT_DISCRETE_PTS", ArgumentLines::kSeveral},
      {"ALIGN_START", ArgumentLines::kSeveral},        {"SET_SYSTEM_ORIENTATION", ArgumentLines::kSeveral},
  };
  for (auto [name, lines] : cases) EXPECT_EQ(CommandArgumentLines(LookUpCommand(name)), lines) << name;
  // For a code outside the table the answer is kSeveral, not kNone, so a caller does not conclude
  // that an unknown command takes no arguments.
  EXPECT_EQ(CommandArgumentLines(kUnknownCommand), ArgumentLines::kSeveral);
  EXPECT_EQ(CommandArgumentLines(kCommandCount), ArgumentLines::kSeveral);
}

TEST(CommandTable, QuietCommandsAreTheSix) {
  std::set<int> quiet;
  // Runs from one below the table to one above it, so codes out of range must count as not quiet.
  // The set compared below then proves that no other command is quiet.
  for (int code = -1; code <= kCommandCount; ++code) {
    if (IsQuietCommand(code)) quiet.insert(code);
  }
  EXPECT_EQ(quiet, (std::set<int>{15, 16, 31, 32, 96, 103}));
}

// Unlike LookUpCommand, the search tolerates lower case, a trailing space and a missing letter. A
// name that is already right gives itself.
TEST(CommandTable, NearestNameIsWhatAMisspellingMeant) {
  const std::pair<const char*, const char*> cases[] = {
      {"GALVO_MOV_ABS", "GALVO_MOVE_ABS"},
      {"prim_laser_on", "PRIM_LASER_ON"},
      {"ALIGN_SETUP ", "ALIGN_SETUP"},
      {"PROJECTON_CREATE", "PROJECTION_CREATE"},
      {"SYSTEM_LMN_HEARTBEAT", "SYSTEM_LMN_HEARTBEAT"},
  };
  for (const auto& [typed, meant] : cases) EXPECT_EQ(NearestCommandName(typed), meant) << typed;
}

}  // namespace
}  // namespace kpx::protocol
