// The reader of a display-list file: what it takes, and every file it
// refuses whole rather than converting half of it.
#include "kpx/ilda/ilda.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kpx/testsupport/scoped_data_root.h"

namespace kpx::ilda {
namespace {

// For a refused file, error must occur somewhere in the reason; for an accepted one it is not
// looked at, and points is the expected number.
struct ReadCase {
  const char* what;
  std::string text;
  int points;         // -1: refused
  const char* error;  // part of the reason
};

TEST(ReadDisplayListFile, TakesAWholeListAndRefusesAnyOtherWithItsReason) {
  const testsupport::ScopedDataRoot root;
  const std::string path = root.path() + "/list.dat";
  // The two lines with 600 blanks would parse without the length limit, since blanks before a
  // number are skipped. They therefore test the limit and nothing else.
  const ReadCase cases[] = {
      {"as written", "2\n100,200,0,  63\n65535,0,1,   1\n", 2, ""},
      {"CRLF and blank lines at the end", "1\r\n1,2,1,   1\r\n\r\n \n", 1, ""},
      {"empty list", "0\n", 0, ""},
      {"fewer lines than the count", "3\n1,2,1,1\n", -1, "(a truncated list)"},
      {"more lines than the count", "1\n1,2,1,1\n3,4,1,1\n", -1, "more lines than the 1 points announced"},
      {"text after the points", "1\n1,2,1,1\nend\n", -1, "more lines than the 1 points announced"},
      {"a count beyond a frame", "65536\n1,2,1,1\n", -1, "more than one ILDA frame holds"},
      {"a count of two thousand million", "2000000000\n", -1, "more than one ILDA frame holds"},
      {"steps outside the field", "1\n65536,0,1,1\n", -1, "steps outside 0 ... 65535"},
      {"a line longer than the server's loader reads", "1\n1,2,1," + std::string(600, ' ') + "1\n", -1,
       "line 2 is not \"X,Y,laser,dwell\""},
      {"a count line longer than the loader reads", std::string(600, ' ') + "1\n1,2,1,1\n", -1,
       "the first line is not a point count"},
      {"not a count", "lines\n", -1, "the first line is not a point count"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same file. The temporary stream closes at the end of the statement,
    // so the text is complete before it is read, and binary mode keeps the CRLF case as written.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    std::string error;
    const auto points = ReadDisplayListFile(path, error);
    if (c.points < 0) {
      EXPECT_FALSE(points.has_value());
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    // ASSERT and not EXPECT, because the next line dereferences points. A failure here ends the
    // whole test, and the later cases do not run.
    ASSERT_TRUE(points.has_value()) << error;
    EXPECT_EQ(static_cast<int>(points->size()), c.points);
  }
}

}  // namespace
}  // namespace kpx::ilda
