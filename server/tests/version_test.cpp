// Version numbers from the product version, the texts made of them, and the
// display state's rules.
#include "kpx/server/version.h"

#include <gtest/gtest.h>

#include "kpx/server/display_state.h"

namespace kpx::server {
namespace {

struct ProductCase {
  const char* text;
  int major, minor, build;
};

TEST(VersionTest, ProductVersionIsSplitAtCommasAndBlanks) {
  // A run of commas and blanks separates only once, so "  4 ,, 2 " gives 4, 2, 0. Missing numbers
  // are 0, a fourth is ignored, and "x" counts as 0 but keeps its place.
  const ProductCase cases[] = {
      {"3, 11, 1, 0", 3, 11, 1},
      {"3,11,1,0", 3, 11, 1},
      {"  4 ,, 2 ", 4, 2, 0},
      {"7", 7, 0, 0},
      {"", 0, 0, 0},
      {"x, 2, 3", 0, 2, 3},
  };
  for (const ProductCase& c : cases) {
    const VersionInfo v = ParseProductVersion(c.text);
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.build, c.build) << c.text;
  }
}

TEST(VersionTest, Texts) {
  VersionInfo v = ParseProductVersion("3, 11, 1, 0");
  v.buildDate = "Feb 18 2009";
  v.buildTime = "11:02:45";
  EXPECT_EQ(VersionFileLine(v), "3.11.1-FR\n");
  // The 3 after the month and the 123 at the end do not appear in the text; the day is the 18.
  const platform::LocalTime start{2009, 2, 3, 18, 7, 5, 9, 123};
  EXPECT_EQ(VersionText(v, start),
            "Lumenar Laser Version 3.11.1-FR\nBuilt on Feb 18 2009 11:02:45\nStarted on: "
            "2009/02/18 at 07:05:09\n");
  EXPECT_EQ(EmbeddedVersionText(false, {16, 1}), "Embedded Software Version 16.1\n");
  // In emulation the version numbers are passed but not shown.
  EXPECT_EQ(EmbeddedVersionText(true, {16, 1}), "Embedded Software Version: Emulation Mode\n");
}

struct StateCase {
  int set;
  int previous, current;
  bool sequencing;
};

TEST(DisplayStateTest, SettingAStateKeepsThePreviousAndRulesTheLayerFlag) {
  // The steps build on each other, so their order matters. State 4 turns the flag on, 5 and 3 turn
  // it off, and 1 leaves it alone: it is off after the first step but still on after the fourth.
  const StateCase steps[] = {
      {1, 0, 1, false}, {4, 1, 4, true}, {2, 4, 2, true}, {1, 2, 1, true},
      {5, 1, 5, false}, {4, 5, 4, true}, {3, 4, 3, false},
  };
  DisplayState state;
  for (const StateCase& s : steps) {
    state.Set(s.set);
    EXPECT_EQ(state.previous, s.previous) << s.set;
    EXPECT_EQ(state.current, s.current) << s.set;
    EXPECT_EQ(state.layerSequencing, s.sequencing) << s.set;
  }
}

}  // namespace
}  // namespace kpx::server
