/*
 * Holds the command reference against the command table and checks the functions that use it to
 * judge a client's input. One group of tests walks through all entries, looking for gaps,
 * duplicates and misplaced families. The other feeds argument lines and result codes to the checks
 * and compares the answers, in most cases word for word. Changing an entry's format, field text or
 * result text can therefore require a change to the expected strings here.
 */
#include "kpx/protocol/command_reference.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kpx/protocol/command_table.h"

namespace kpx::protocol {
namespace {

// The reference and the vocabulary agree both ways, and every entry says
// what a client needs: a name added to the vocabulary without its entry, or
// an entry left half written, fails here.
TEST(CommandReference, DescribesEveryCommandOfTheVocabularyOnce) {
  std::map<std::string_view, int> entries;
  for (const CommandReference& c : CommandReferences()) {
    ++entries[c.name];
    EXPECT_NE(LookUpCommand(c.name), kUnknownCommand) << c.name << " is no command";
    EXPECT_FALSE(c.summary.empty()) << c.name;
    EXPECT_FALSE(c.module.empty()) << c.name;
    // Lines beyond requiredLines may be left out, so the number required cannot exceed the number
    // described.
    EXPECT_LE(static_cast<size_t>(c.requiredLines), FixedLineCount(c)) << c.name;
    for (size_t i = 0; i < FixedLineCount(c); ++i) EXPECT_FALSE(c.lines[i].fields.empty()) << c.name;
    if (c.reply == Reply::kAnswered) {
      EXPECT_FALSE(c.success.empty()) << c.name << ": the answer on success";
    } else {
      // A quiet command gets no response, so an entry that describes an answer would contradict
      // its reply kind.
      EXPECT_TRUE(c.success.empty() && c.failure.empty()) << c.name << " is quiet";
    }
    if (RepeatedLineCount(c) > 0) {
      EXPECT_EQ(FixedLineCount(c), 1u) << c.name << ": the count comes from line 1";
    }
    // A result the entry lists but whose answer on failure it does not describe.
    if (!c.results[0].meaning.empty()) {
      EXPECT_FALSE(c.failure.empty()) << c.name;
    }
  }
  for (int code = 0; code < kCommandCount; ++code) {
    const std::string_view name = CommandName(code);
    // A name without an entry is inserted here with the count 0, so a missing entry and a double
    // one both fail, with the name shown.
    EXPECT_EQ(entries[name], 1) << name;
    ASSERT_NE(CommandReferenceOf(code), nullptr) << name;
    EXPECT_EQ(CommandReferenceOf(code)->name, name);
  }
  // Together with the count of 1 for each name, the equal size rules out entries beyond the
  // vocabulary.
  EXPECT_EQ(CommandReferences().size(), static_cast<size_t>(kCommandCount));
  EXPECT_EQ(FindCommandReference("NO_SUCH_COMMAND"), nullptr);
  EXPECT_EQ(CommandReferenceOf(-1), nullptr);
}

// The reference is read family by family: each family's entries stand
// together, in the order of kFamilies.
TEST(CommandReference, EntriesStandInFamilyOrder) {
  // The index just moves forward. With the entries in the order A, B, A, the second A finds no
  // family ahead of it, the index runs to the end, and the assertion names the entry.
  size_t family = 0;
  for (const CommandReference& c : CommandReferences()) {
    while (family < kFamilies.size() && kFamilies[family] != c.family) ++family;
    ASSERT_LT(family, kFamilies.size()) << c.name << " is out of its family's place";
  }
  for (Family f : kFamilies) EXPECT_FALSE(FamilyTitle(f).empty());
}

TEST(CommandReference, LinesAreHeldAgainstTheirFormat) {
  struct Case {
    const char* text;
    const char* format;
    int optionalFields;
    bool fits;
  };
  // optionalFields counts the fields at the end that may be missing: with 3 of 4 optional, "1"
  // fits, but "1 a" does not, because a field that is given must still parse. "..." lets the last
  // field repeat, and literal text such as "PNT" and the commas must be present. In "%[^\\n]" the
  // format holds a backslash and an n as two characters, not a line feed.
  const Case cases[] = {
      {"30000 34000", "%d %d", 0, true},
      {"  -5\t+7  ", "%d %d", 0, true},
      {"30000", "%d %d", 0, false},
      {"30000 34000 1", "%d %d", 0, false},  // the server would ignore the 1
      {"30000.5 1", "%d %d", 0, false},
      {"x 1", "%d %d", 0, false},
      {"1.5 -2e3 7", "%Lf %Lf %Lf", 0, true},
      {"1", "%d %d %d %f", 3, true},
      {"1 2", "%d %d %d %f", 3, true},
      {"1 a", "%d %d %d %f", 3, false},
      {"", "%d %d %d", 2, false},
      {"3 5 7", "%d ...", 0, true},
      {"3 5 x", "%d ...", 0, false},
      {"4096,0,2", "%d,%d,%d", 0, true},
      {"4096 0 2", "%d,%d,%d", 0, false},
      {"PNT,1,2,3,0,0,1,90,65537", "PNT,%Lf,%Lf,%Lf,%Lf,%Lf,%Lf,%Lf,%Lf", 0, true},
      {"1,2,3,0,0,1,90,65537", "PNT,%Lf,%Lf,%Lf,%Lf,%Lf,%Lf,%Lf,%Lf", 0, false},
      {"any text at all", "%[^\\n]", 0, true},
      {"", "%[^\\n]", 0, true},
      {"A B 1 2", "%s %s %Lf %Lf", 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineFitsFormat(c.text, c.format, c.optionalFields), c.fits)
        << "\"" << c.text << "\" against " << c.format;
  }
}

// What kpxcmd says before sending: the count of lines (fixed, announced by
// line 1, or none where one is needed) and each line's shape.
TEST(CommandReference, ArgumentLineProblemsAreFoundBeforeSending) {
  struct Case {
    const char* command;
    std::vector<std::string> lines;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"GALVO_MOVE_ABS", {"30000", "34000"},
       {"GALVO_MOVE_ABS reads one argument line; 2 were given. Values that belong on one line go "
        "in one quoted argument: kpxcmd GALVO_MOVE_ABS \"30000 34000\""}},
      {"galvo_move_abs", {"1", "2", "3"},
       {"GALVO_MOVE_ABS reads one argument line; 3 were given. Values that belong on one line go "
        "in one quoted argument: kpxcmd galvo_move_abs \"1 2 3\""}},
      {"GALVO_MOVE_ABS", {}, {"GALVO_MOVE_ABS reads one argument line (line 1: %d %d); 0 were given"}},
      {"GALVO_MOVE_ABS", {"30000, 34000"},
       {"GALVO_MOVE_ABS line 1 \"30000, 34000\" does not fit %d %d (x y: the position in galvo "
        "steps, 0 ... 65535, centre 32768)"}},
      {"GALVO_MOVE_ABS", {"30000 34000"}, {}},
      {"PRIM_CROSS_ON", {"450"},
       {"PRIM_CROSS_ON reads no argument line; 1 was given, and the server ignores them"}},
      {"PRIM_CROSS_ON", {}, {}},
      {"PROJECTION_CAGDP", {"0 0", "1"}, {}},
      {"PROJECTION_CAGDP", {"0 0"}, {"PROJECTION_CAGDP reads 2 argument lines (line 2: %d ...); 1 was given"}},
      {"PARM_SET_TOOL", {"2 0.02 0.05 0.05", "T1", "4 4 0 1 0 0", "T2", "9 4 0 1 0 0"}, {}},
      {"PARM_SET_TOOL", {"2 0.02 0.05 0.05", "T1", "4 4 0 1 0 0"},
       {"PARM_SET_TOOL reads 5 argument lines here (line 1 announces 2); 3 were given"}},
      {"PARM_SET_TOOL", {"1 0.02 0.05 0.05", "T1", "4 4 0 1"},
       {"PARM_SET_TOOL line 3 \"4 4 0 1\" does not fit %Lf %Lf %Lf %Lf %d %d (x y z: the target's "
        "position in tool coordinates; searchratio: the step scale of its scan, above 0; drift; "
        "spare)"}},
      {"PROJECT_DISCRETE_PTS", {"1", "1 2 3 0 0 1", "4 5 6 0 0 1"},
       {"PROJECT_DISCRETE_PTS reads 2 argument lines; 3 were given, and the server ignores the rest"}},
      {"DO_SCAN_FEATURE", {"2,4096,1", "PNT,1,2,3,0,0,1,0,65537"}, {}},
      {"SET_SYSTEM_ORIENTATION", {"1,2,3", "1,0,0", "0 1 0", "0,0,1"}, {}},
      {"ALIGN_START", {"1", "Wing left"}, {}},
      {"ALIGN_START", {"1", "Wing left", "1"}, {}},
      {"MOVE_TO_XYZ", {"4"}, {}},
      {"SYSTEM_DUMP_PERF_DATA", {}, {}},
      {"NO_SUCH_COMMAND", {"1", "2"}, {}},  // result 5 says it
  };
  for (const Case& c : cases) {
    // Whole lists are compared, so an extra problem fails as much as a missing one, and an empty
    // list means the lines may be sent.
    EXPECT_EQ(ArgumentLineProblems(c.command, c.lines), c.problems) << c.command;
  }
}

TEST(CommandReference, ResultCodesMeanWhatTheCommandSays) {
  const CommandReference* focus = FindCommandReference("FOCUS_MOVE_MOTOR");
  // Has to be an ASSERT, since the pointer is dereferenced right after.
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(ResultMeaning(*focus, 15), "this system type has no focus motor; nothing moves");
  // A code that the entry does not list, here 0 for success, gives an empty text rather than an
  // error.
  EXPECT_EQ(ResultMeaning(*focus, 0), "");
  EXPECT_EQ(ResultMeaning(*FindCommandReference("ALIGN_CALC_FINAL"), 2),
            "the RMS is greater than RmsErrMax; not installed");
}

}  // namespace
}  // namespace kpx::protocol
