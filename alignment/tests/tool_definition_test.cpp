// The tool definition: what it stores, what it keeps, what it refuses, and
// the warnings of the definitions that are loaded all the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpx/alignment/targets.h"

namespace kpx::alignment {
namespace {

using Lines = std::vector<std::string>;

// A set that has been through a definition and a scan: every field holds a
// value of its own, so a field that is overwritten (or not) shows.
TargetSet ScannedSet() {
  // Count is 3 but four records are filled, so the tests can also see whether the record just past
  // the count is left alone.
  TargetSet set;
  set.count = 3;
  set.currentTarget = 2;
  set.RmsErrMax = 9.0;
  set.IndErrMax = 8.0;
  set.DriftTol = 7.0;
  for (int i = 0; i < 4; ++i) {
    TargetRecord& t = set.targets[static_cast<size_t>(i)];
    t.name = "OLD" + std::to_string(i);
    t.x = 100.0 + i;
    t.y = 200.0 + i;
    t.z = 300.0 + i;
    t.mx = 30000.5 + i;
    t.my = 40000.5 + i;
    t.searchratio = 2.5;
    t.gx = 30001 + i;
    t.gy = 40001 + i;
    t.valid = 1;
    t.drift = 5;
    t.spare = 6;
  }
  return set;
}

// The numbers a definition replaces, as they stood in ScannedSet.
void ExpectOldNumbers(const TargetRecord& t, int i) {
  // Works only for i from 0 to 3, the records ScannedSet fills; the values are derived from the
  // index, so a record stored in the wrong place fails as well.
  EXPECT_EQ(t.x, 100.0 + i);
  EXPECT_EQ(t.z, 300.0 + i);
  EXPECT_EQ(t.searchratio, 2.5);
  EXPECT_EQ(t.drift, 5);
  EXPECT_EQ(t.spare, 6);
}

// The fields a definition never touches.
void ExpectMeasurementsKept(const TargetRecord& t, int i) {
  // These come from scanning, not from the definition's text, so loading new names and coordinates
  // must leave them and the valid flag as they were.
  EXPECT_EQ(t.mx, 30000.5 + i);
  EXPECT_EQ(t.my, 40000.5 + i);
  EXPECT_EQ(t.gx, 30001 + i);
  EXPECT_EQ(t.gy, 40001 + i);
  EXPECT_EQ(t.valid, 1);
}

TEST(ToolDefinition, StoresNamesNumbersAndTolerancesAndKeepsTheMeasurements) {
  TargetSet set = ScannedSet();
  // The header gives the count, then RmsErrMax, IndErrMax and DriftTol. Two lines per target
  // follow: the name alone, then x, y, z, searchratio, drift and spare. Two targets therefore take
  // five lines.
  const ToolDefinitionResult r = LoadToolDefinition(
      set, Lines{"2 0.05 0.1 0.5", "T 1 \"front\"", "12.5 -4 0.25 1.5 3 -7", "T2",
                 "1e3 2 3 0.75 0 0"});
  ASSERT_TRUE(r.loaded) << r.refusal;
  EXPECT_EQ(r.refusal, "");
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(set.count, 2);
  // The new count is 2, so the kept value 2 now lies at the count; loading does not pull it back
  // into range.
  EXPECT_EQ(set.currentTarget, 2) << "a definition does not address a target";
  EXPECT_EQ(set.RmsErrMax, 0.05);
  EXPECT_EQ(set.IndErrMax, 0.1);
  EXPECT_EQ(set.DriftTol, 0.5);

  const TargetRecord& t0 = set.targets[0];
  EXPECT_EQ(t0.name, "T 1 \"front\"") << "the whole line, quotes and blanks included";
  EXPECT_EQ(t0.x, 12.5);
  EXPECT_EQ(t0.y, -4.0);
  EXPECT_EQ(t0.z, 0.25);
  EXPECT_EQ(t0.searchratio, 1.5);
  EXPECT_EQ(t0.drift, 3);
  EXPECT_EQ(t0.spare, -7);
  EXPECT_EQ(set.targets[1].name, "T2");
  // Exponent notation is accepted for coordinates: 1e3 is 1000.
  EXPECT_EQ(set.targets[1].x, 1000.0);
  for (int i = 0; i < 2; ++i) ExpectMeasurementsKept(set.targets[static_cast<size_t>(i)], i);

  // Beyond the new count nothing changes.
  EXPECT_EQ(set.targets[2], ScannedSet().targets[2]);
}

TEST(ToolDefinition, CountZeroEmptiesTheSetAndSetsTheTolerances) {
  TargetSet set = ScannedSet();
  const ToolDefinitionResult r = LoadToolDefinition(set, Lines{"0 0.1 0.2 0.3"});
  ASSERT_TRUE(r.loaded) << r.refusal;
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(set.RmsErrMax, 0.1);
  EXPECT_EQ(set.DriftTol, 0.3);
  // ScannedSet had valid targets, so the empty list comes from the count of 0, which puts them out
  // of range.
  EXPECT_TRUE(ValidTargets(set).empty());
}

// A definition that stops before its last target: the names it does not
// reach are empty, the numbers it does not reach stay; the log is told.
TEST(ToolDefinition, ShortDefinitionsClearTheNamesTheyDoNotReachAndKeepTheNumbers) {
  // Three targets need 1 + 2 * 3 = 7 lines. Names and numbers are tracked apart: in the third case
  // the text stops after "B", so target 1 gets its new name but keeps its old numbers, and the
  // warning starts at #1. A range of one target is still written as "#2 to #2".
  const struct {
    Lines lines;
    std::vector<std::string> names;  // of targets 0..2
    int loadedNumbers;               // targets 0..loadedNumbers-1 got new numbers
    const char* warning;
  } cases[] = {
      {{"3 1 1 1"},
       {"", "", ""},
       0,
       "Tool definition ends after 1 of its 7 lines: targets #0 to #2 keep their numbers"},
      {{"3 1 1 1", "A"},
       {"A", "", ""},
       0,
       "Tool definition ends after 2 of its 7 lines: targets #0 to #2 keep their numbers"},
      {{"3 1 1 1", "A", "1 2 3 1 0 0", "B"},
       {"A", "B", ""},
       1,
       "Tool definition ends after 4 of its 7 lines: targets #1 to #2 keep their numbers"},
      {{"3 1 1 1", "A", "1 2 3 1 0 0", "B", "4 5 6 1 0 0"},
       {"A", "B", ""},
       2,
       "Tool definition ends after 5 of its 7 lines: targets #2 to #2 keep their numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.size());
    TargetSet set = ScannedSet();
    const ToolDefinitionResult r = LoadToolDefinition(set, c.lines);
    ASSERT_TRUE(r.loaded) << r.refusal;
    // Comparing the whole vector also proves that there is just this one warning.
    EXPECT_EQ(r.warnings, std::vector<std::string>{c.warning});
    // The announced count is stored even when the lines run out before it.
    EXPECT_EQ(set.count, 3);
    for (int i = 0; i < 3; ++i) {
      const TargetRecord& t = set.targets[static_cast<size_t>(i)];
      EXPECT_EQ(t.name, c.names[static_cast<size_t>(i)]) << i;
      if (i < c.loadedNumbers) {
        // The number lines in the table give a searchratio of 1, while ScannedSet has 2.5, so this
        // field tells new numbers from old ones.
        EXPECT_EQ(t.searchratio, 1.0) << i;
      } else {
        ExpectOldNumbers(t, i);
      }
      ExpectMeasurementsKept(t, i);
    }
  }
}

// Announced and given counts are separate so that a test can make them disagree. The result has 1
// + 2 * given lines, and target i is named "P" plus i with x = i, which makes a shifted record
// visible.
Lines DefinitionOf(int announced, int given) {
  Lines lines{std::to_string(announced) + " 1 2 3"};
  for (int i = 0; i < given; ++i) {
    lines.push_back("P" + std::to_string(i));
    lines.push_back(std::to_string(i) + " 0 0 1 0 0");
  }
  return lines;
}

TEST(ToolDefinition, CountsAbove600ReadTheFirst600Records) {
  TargetSet set = ScannedSet();
  // The name and number lines of the 601st target are present too. They bring no second warning
  // about lines after the last target; the one about the count covers them.
  const ToolDefinitionResult r = LoadToolDefinition(set, DefinitionOf(601, 601));
  ASSERT_TRUE(r.loaded) << r.refusal;
  EXPECT_EQ(r.warnings, std::vector<std::string>{
                            "Tool definition announces 601 targets; only the first 600 are read"});
  EXPECT_EQ(set.count, 600);
  // The last record that fits: index 599 holds the 600th target.
  EXPECT_EQ(set.targets[599].name, "P599");
  EXPECT_EQ(set.targets[599].x, 599.0);

  // A count beyond 32 bits is a count above 600 too, not what "%d" keeps of it.
  set = ScannedSet();
  // 4294967297 is 2^32 + 1, which would shrink to 1 in 32 bits and load a single target. Instead
  // it is limited to 600, and the expected length follows from the limited count: 1 + 2 * 600 =
  // 1201 lines.
  const ToolDefinitionResult huge = LoadToolDefinition(set, Lines{"4294967297 1 2 3", "A"});
  ASSERT_TRUE(huge.loaded) << huge.refusal;
  EXPECT_EQ(set.count, 600);
  EXPECT_EQ(set.targets[0].name, "A");
  EXPECT_EQ(set.targets[599].name, "");
  // Both warnings apply here, and their order is part of the expectation: the count first, then
  // the early end.
  EXPECT_EQ(huge.warnings,
            (std::vector<std::string>{
                "Tool definition announces 4294967297 targets; only the first 600 are read",
                "Tool definition ends after 2 of its 1201 lines: targets #0 to #599 keep their "
                "numbers"}));
}

TEST(ToolDefinition, LinesAfterTheLastTargetAreIgnoredWithAWarning) {
  TargetSet set = ScannedSet();
  // Three targets make 7 lines, of which a count of 1 uses the header and two more, leaving the 4
  // that the warning reports.
  const ToolDefinitionResult r = LoadToolDefinition(set, DefinitionOf(1, 3));
  ASSERT_TRUE(r.loaded) << r.refusal;
  EXPECT_EQ(set.count, 1);
  // The text does hold lines for a second target, so an unchanged record shows that they were not
  // stored.
  EXPECT_EQ(set.targets[1], ScannedSet().targets[1]);
  EXPECT_EQ(r.warnings, std::vector<std::string>{
                            "Tool definition has 4 lines after its last target; they are ignored"});
}

TEST(ToolDefinition, NamesAreCutTo31Characters) {
  // Exactly at the limit, so this name must be stored whole and must not be counted among the cut
  // ones.
  const std::string name31(31, 'a');
  const std::string name40 = std::string(31, 'b') + "123456789";
  TargetSet set = ScannedSet();
  // The length 5 is needed for the third name: without it the string would end at the zero byte
  // and never hold "cd".
  const ToolDefinitionResult r = LoadToolDefinition(
      set, Lines{"4 1 1 1", name31, "0 0 0 1 0 0", name40, "0 0 0 1 0 0",
                 std::string("ab\0cd", 5), "0 0 0 1 0 0", name40 + "x", "0 0 0 1 0 0"});
  ASSERT_TRUE(r.loaded) << r.refusal;
  EXPECT_EQ(set.targets[0].name, name31);
  EXPECT_EQ(set.targets[1].name, std::string(31, 'b'));
  EXPECT_EQ(set.targets[2].name, "ab") << "a name ends at a zero byte";
  EXPECT_EQ(set.targets[3].name, std::string(31, 'b'));
  // Only the 40 and 41 character names count as cut, not the one ended by its zero byte. Target
  // numbers in messages start at 0, so #1 is the second target.
  EXPECT_EQ(r.warnings, std::vector<std::string>{
                            "2 target names cut to 31 characters (the first: target #1)"});
}

// Whatever is wrong with a definition, the set stays exactly as it was.
TEST(ToolDefinition, RefusedDefinitionsLeaveTheSetUntouched) {
  const struct {
    Lines lines;
    const char* refusal;
  } cases[] = {
      {{},
       "Tool definition header \"\" does not give a target count and three tolerances"},
      {{"two targets"},
       "Tool definition header \"two targets\" does not give a target count and three "
       "tolerances"},
      {{"2 1 1", "A", "0 0 0 1 0 0"},
       "Tool definition header \"2 1 1\" does not give a target count and three tolerances"},
      {{"2 nan 1 1"},
       "Tool definition header \"2 nan 1 1\" does not give a target count and three tolerances"},
      {{"-1 1 1 1"}, "Tool definition target count -1 is negative"},
      // "%d" alone would keep 1 of this.
      {{"-4294967295 1 1 1", "A", "0 0 0 1 0 0"},
       "Tool definition target count -4294967295 is negative"},
      {{"2 1 1 1", "A", "1 2 3", "B", "1 2 3 1 0 0"},
       "Tool definition line 3 (target #0) \"1 2 3\" does not give x, y, z, searchratio, drift "
       "and spare"},
      {{"2 1 1 1", "A", "1 2 3 1 0 0", "B", ""},
       "Tool definition line 5 (target #1) \"\" does not give x, y, z, searchratio, drift and "
       "spare"},
      {{"2 1 1 1", "A", "1 2 3 1 0 0", "B", "1 2 3 1 0.5 0"},
       "Tool definition line 5 (target #1) \"1 2 3 1 0.5 0\" does not give x, y, z, "
       "searchratio, drift and spare"},
      {{"1 1 1 1", "A", "1 inf 3 1 0 0"},
       "Tool definition line 3 (target #0) \"1 inf 3 1 0 0\" holds a number out of range"},
      // Finite as a long double, but not as the double the record keeps.
      {{"1 1 1 1", "A", "1e400 2 3 1 0 0"},
       "Tool definition line 3 (target #0) \"1e400 2 3 1 0 0\" holds a number out of range"},
      {{"1 1 -1e400 1", "A", "1 2 3 1 0 0"},
       "Tool definition header \"1 1 -1e400 1\" does not give a target count and three tolerances"},
      {{"1 1 1 1", "A", "1 2 3 1 4294967296 0"},
       "Tool definition line 3 (target #0) \"1 2 3 1 4294967296 0\" holds a number out of "
       "range"},
      {{"1 1 1 1", "A", std::string(70, '7')},
       "Tool definition line 3 (target #0) \"7777777777777777777777777777777777777777777777777777"
       "77777777...\" does not give x, y, z, searchratio, drift and spare"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    // A fresh set for each case, so a change made by one refusal cannot carry over into the next
    // comparison.
    TargetSet set = ScannedSet();
    const ToolDefinitionResult r = LoadToolDefinition(set, c.lines);
    EXPECT_FALSE(r.loaded);
    EXPECT_EQ(r.refusal, c.refusal);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(set == ScannedSet()) << "a refused definition changed the set";
  }
}

TEST(InvalidateTarget, ClearsOnlyATargetBelowTheCount) {
  // The result says whether the index lies in the array, not whether something was cleared: 3 and
  // 599 return true although they are at or past the count of 3 and change nothing.
  const struct {
    int index;
    bool inArray;
    int clears;  // -1: nothing changes
  } cases[] = {{-1, false, -1}, {0, true, 0}, {2, true, 2}, {3, true, -1},
               {599, true, -1}, {600, false, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    TargetSet set = ScannedSet();
    // Without this the last record would have no flag to lose, and clearing it by mistake would go
    // unnoticed.
    set.targets[599].valid = 1;
    // Copied after the flag is set, so the two sets differ only by what InvalidateTarget does.
    // Comparing them whole also catches changes to other records.
    TargetSet expected = set;
    if (c.clears >= 0) expected.targets[static_cast<size_t>(c.clears)].valid = 0;
    EXPECT_EQ(InvalidateTarget(set, c.index), c.inArray);
    EXPECT_TRUE(set == expected);
  }
}

TEST(ValidTargets, AreTheValidOnesBelowTheCountInOrder) {
  TargetSet set = ScannedSet();  // 0..3 valid, count 3
  // Leaves a gap in the middle: the result holds array indexes, 0 and 2, not positions among the
  // valid ones. Record 3 is valid too but lies at the count, so it is left out.
  set.targets[1].valid = 0;
  EXPECT_EQ(ValidTargets(set), (std::vector<int>{0, 2}));
}

}  // namespace
}  // namespace kpx::alignment
