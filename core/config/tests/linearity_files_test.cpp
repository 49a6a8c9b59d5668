/*
 * Tests the loading of the galvo linearity tables and of the teach pair, the dump of the tables
 * and the parser of a single line. The fixture gives each test its own directory tree, in which
 * c/Galvodrivers stands for the c:/Galvodrivers named in the messages. A test writes table files,
 * calls a loader or the dump, and then checks the entries, the return code and the log or dump
 * text read back from disk. The last suite needs no files.
 */
#include "kpx/config/linearity_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "kpx/paths/path_table.h"
#include "kpx/testsupport/scoped_data_root.h"

namespace kpx::config {
namespace {

namespace fs = std::filesystem;

// A fresh KPX_ROOT with the directories the tables and the log live in.
class LinearityFiles : public testing::Test {
 protected:
  void SetUp() override {
    dataRoot_.emplace(std::initializer_list<paths::PathId>{
        paths::kDataDir, paths::kDebugDir, paths::kSysDataDir});
    root_ = dataRoot_->path();
    // Write creates no directories, and an ofstream that cannot open its file fails silently, so
    // this one must exist before a test writes a table.
    fs::create_directories(root_ / "c/Galvodrivers");
  }
  void TearDown() override { dataRoot_.reset(); }

  void Write(const std::string& rel, const std::string& text) {
    // Binary mode keeps the line ends exactly as given, which the \r\n case needs. The temporary
    // stream closes at the end of the statement, so the text is complete before a loader opens the
    // file.
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  std::string Read(const std::string& rel) {
    std::ifstream in(root_ / rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // n lines "actual, nominal" with actual = scale * nominal.
  static std::string TableText(int n, double scale, const char* separator = ", ") {
    std::string text;
    for (int i = 0; i < n; ++i) {
      // With n = 401 the last nominal is -15 + 400 * 0.075 = 15. The products with the two-decimal
      // scales used here need at most five decimals, so the six of to_string lose nothing that
      // matters.
      const double nominal = -15.0 + i * 0.075;
      text += std::to_string(scale * nominal) + separator + std::to_string(nominal) + "\n";
    }
    return text;
  }

  std::optional<testsupport::ScopedDataRoot> dataRoot_;
  fs::path root_;
};

TEST_F(LinearityFiles, LoadReadsActualThenNominal) {
  Write("c/Galvodrivers/galvox.dat", TableText(401, 1.01));
  // The Y table is separated by blanks and the X table by commas, so one load covers both forms.
  Write("c/Galvodrivers/galvoy.dat", TableText(401, 0.99, " "));
  LinearityTables t;
  ASSERT_EQ(LoadLinearityTables(t, false), 0);
  EXPECT_DOUBLE_EQ(t.x[0].nominal, -15.0);
  EXPECT_DOUBLE_EQ(t.x[0].actual, -15.15);
  EXPECT_DOUBLE_EQ(t.y[400].actual, 14.85);
  // 1.0 lies between entries 213 (0.975) and 214 (1.05), so this value is interpolated; on a
  // straight line it is still 1.01.
  EXPECT_NEAR(t.x.Actual(1.0), 1.01, 1e-12);
}

TEST_F(LinearityFiles, UnreadableShortAndExtraLinesLeaveEntriesAlone) {
  std::string text = TableText(401, 1.0);
  // Only the text before the first newline goes, so the file keeps its 401 lines and entry 400
  // still receives 15.0.
  text.replace(0, text.find('\n'), "garbage");            // line 1 unreadable
  Write("c/Galvodrivers/galvox.dat", text + "99, 99\n");  // line 402 ignored
  // Three lines are enough for a main table to load with 0; a teach table cut short is refused
  // further down.
  Write("c/Galvodrivers/galvoy.dat", "1.5,2.5\n3.5\t,\t4.5\n7\n");
  LinearityTables t;
  ASSERT_EQ(LoadLinearityTables(t, false), 0);
  EXPECT_EQ(t.x[0].nominal, 0.0);
  EXPECT_EQ(t.x[0].actual, 0.0);
  EXPECT_DOUBLE_EQ(t.x[400].nominal, 15.0);
  EXPECT_EQ(t.y[0].actual, 1.5);
  EXPECT_EQ(t.y[0].nominal, 2.5);
  EXPECT_EQ(t.y[1].nominal, 4.5);
  EXPECT_EQ(t.y[2].nominal, 0.0) << "a lone number is not an entry";
}

// Line ends of either kind; a line longer than any table line is no entry and
// takes exactly its own place, so the lines after it keep theirs.
TEST_F(LinearityFiles, LongLineIsPassedOverInItsOwnPlace) {
  Write("c/Galvodrivers/galvox.dat", TableText(401, 1.0));
  // If the long line were split into pieces, 5.5 and 6.5 would land in an entry after the third.
  Write("c/Galvodrivers/galvoy.dat",
        "1.5,2.5\r\n3.5," + std::string(100000, '9') + "\r\n5.5 6.5\n");
  LinearityTables t;
  ASSERT_EQ(LoadLinearityTables(t, false), 0);
  EXPECT_EQ(t.y[0].actual, 1.5);
  EXPECT_EQ(t.y[0].nominal, 2.5);
  EXPECT_EQ(t.y[1].actual, 0.0);
  EXPECT_EQ(t.y[1].nominal, 0.0);
  EXPECT_EQ(t.y[2].actual, 5.5);
  EXPECT_EQ(t.y[2].nominal, 6.5);
}

TEST_F(LinearityFiles, MissingTableIsReportedForTheExit) {
  Write("c/Galvodrivers/galvox.dat", TableText(401, 1.0));
  LinearityTables t;
  EXPECT_EQ(LoadLinearityTables(t, false), kLinearityMissingFile);
  const std::string log = Read("c/DEZOD/Data/KPX_Log.dat");
  EXPECT_NE(log.find("Unable To Open Galvo Linearity File c:/Galvodrivers/galvoy.dat\n"),
            std::string::npos)
      << log;
  // This line belongs to the main tables only; the next test checks that a missing teach file does
  // not log it.
  EXPECT_NE(log.find("Program will now exit\n"), std::string::npos);
}

TEST_F(LinearityFiles, MissingTeachTableKeepsTheServerRunning) {
  Write("c/DEZOD/Data/Galvoxteach.dat", TableText(401, 1.02));  // the Y file is missing
  LinearityTables t;
  // The identity table has 15.0 at entry 300. Had the X file been stored before the Y file was
  // found missing, the entry would hold 1.02 * 7.5 = 7.65.
  FillIdentityTable(t.teachX);
  EXPECT_EQ(LoadTeachLinearityTables(t, false), kLinearityMissingFile);
  const std::string log = Read("c/DEZOD/Data/KPX_Log.dat");
  EXPECT_NE(log.find("Galvoyteach.dat"), std::string::npos) << log;
  EXPECT_EQ(log.find("Program will now exit"), std::string::npos);
  EXPECT_EQ(t.teachX[300].actual, 15.0) << "the pair stays as it was";
}

// A teach table is whole or it is none: a file that does not give all 401
// entries as finite numbers is refused as a missing one is, the pair left
// as it was and the first line that gives no entry named in the log.
TEST_F(LinearityFiles, TeachTableThatIsNotATableOfFiniteNumbersIsRefused) {
  std::string nans;
  for (int i = 0; i < 401; ++i) nans += "nan, nan\n";
  const std::string good = TableText(401, 1.02);
  const auto lineAt = [&good](int n) {  // offset of line n, from 1
    size_t at = 0;
    // Each pass moves to just after the next newline; for n = 1 the loop does not run and the
    // offset is 0.
    for (int i = 1; i < n; ++i) at = good.find('\n', at) + 1;
    return at;
  };
  const auto replaced = [&](int n, const std::string& line) {
    // The tail starts at the old line's newline, so the replacement needs none and the count stays
    // at 401.
    return good.substr(0, lineAt(n)) + line + good.substr(good.find('\n', lineAt(n)));
  };
  struct Case {
    const char* what;
    std::string text;
    int line;
  };
  // The number is the first line that gives no entry: 300 good lines fail at 301, and an empty
  // file fails at 1. The case at 401 shows that the check reaches the last line.
  const Case cases[] = {
      {"full of nan", nans, 1},
      {"empty", "", 1},
      {"one value inf", replaced(200, "inf, 0.0"), 200},
      {"one nominal nan", replaced(7, "-14.5, nan"), 7},
      {"one line of words", replaced(401, "end of table"), 401},
      {"cut short", TableText(300, 1.02), 301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("c/DEZOD/Data/Galvoxteach.dat", c.text);
    // The Y file is good in every case, so the refusal comes from X alone. teachY must still keep
    // its identity value of -15.0 and not take 1.02 * -15 = -15.3.
    Write("c/DEZOD/Data/Galvoyteach.dat", good);
    LinearityTables t;
    FillIdentityTable(t.teachX);
    FillIdentityTable(t.teachY);
    EXPECT_EQ(LoadTeachLinearityTables(t, false), kLinearityMissingFile);
    EXPECT_EQ(t.teachX[300].actual, 15.0) << "the pair stays as it was";
    EXPECT_EQ(t.teachY[0].actual, -15.0);
    const std::string log = Read("c/DEZOD/Data/KPX_Log.dat");
    EXPECT_NE(log.find("Galvo Linearity File c:/DEZOD/Data/Galvoxteach.dat is no table: line " +
                       std::to_string(c.line) + " gives no entry\n"),
              std::string::npos)
        << log;
  }
}

TEST_F(LinearityFiles, TeachPairComesFromTheDataDirectory) {
  Write("c/DEZOD/Data/Galvoxteach.dat", TableText(401, 1.02));
  Write("c/DEZOD/Data/Galvoyteach.dat", TableText(401, 1.03));
  LinearityTables t;
  ASSERT_EQ(LoadTeachLinearityTables(t, false), 0);
  // The scales differ between the files, so -15 * 1.03 = -15.45 proves that the Y file went into
  // teachY. The main table stays at zero because the teach load fills only its own pair.
  EXPECT_DOUBLE_EQ(t.teachY[0].actual, -15.45);
  EXPECT_EQ(t.x[0].actual, 0.0);
}

TEST_F(LinearityFiles, EmulationModeReadsNoFile) {
  LinearityTables t;
  ASSERT_EQ(LoadLinearityTables(t, true), 0);
  ASSERT_EQ(LoadTeachLinearityTables(t, true), 0);
  for (const LinearityTable* table : {&t.x, &t.y, &t.teachX, &t.teachY}) {
    EXPECT_EQ(table->Actual(-7.3), -7.3);
    EXPECT_EQ((*table)[300].nominal, 15.0);
  }
  // No log file may appear either, so the missing tables were not even reported.
  EXPECT_FALSE(fs::exists(root_ / "c/DEZOD/Data/KPX_Log.dat"));
}

TEST_F(LinearityFiles, DumpCombinesBothTables) {
  Write("c/Galvodrivers/galvox.dat", "1.5, 1.0\n2.5, 2.0\n");
  // Rows pair the two tables by position, with the nominal value printed once. The third line
  // holds no numbers and adds no row.
  Write("c/Galvodrivers/galvoy.dat", "-1.5, 1.0\n-2.5, 2.0\nextra, line\n");
  ASSERT_EQ(WriteLinearityDump((root_ / "c/DEZOD/SysData/NearLin-1").string(), true), 0);
  EXPECT_EQ(Read("c/DEZOD/SysData/NearLin-1.lin"),
            "Galvo  X Actual  Y Actual\n1.000000 1.500000 -1.500000\n2.000000 2.500000 -2.500000\n");
  // Calling twice shows that these dumps add up in lindata.dat, each block led by a blank line,
  // while the named dump above starts straight with its heading.
  ASSERT_EQ(WriteLinearityDump("", false), 0);
  ASSERT_EQ(WriteLinearityDump("", false), 0);
  const std::string twice = Read("c/DEZOD/Debug/lindata.dat");
  EXPECT_EQ(twice, "\nGalvo  X Actual  Y Actual\n1.000000 1.500000 -1.500000\n2.000000 2.500000 "
                   "-2.500000\n\nGalvo  X Actual  Y Actual\n1.000000 1.500000 -1.500000\n"
                   "2.000000 2.500000 -2.500000\n");
}

TEST_F(LinearityFiles, DumpWithoutATableWritesNothing) {
  Write("c/Galvodrivers/galvox.dat", "1.5, 1.0\n");
  // The old text must survive the failure, so both tables have to be read before the output file
  // is opened for writing.
  Write("c/DEZOD/Debug/lindata.dat", "previous dump\n");
  EXPECT_EQ(WriteLinearityDump("", true), -1);
  EXPECT_EQ(Read("c/DEZOD/Debug/lindata.dat"), "previous dump\n");
}

TEST(LinearityLine, AcceptsCommaAndBlankSeparators) {
  struct Case { const char* line; bool ok; double actual, nominal; };
  // Text after the second number, such as \r or xyz, is ignored, while a semicolon between the
  // numbers makes the line invalid.
  const Case cases[] = {{"1.5,2.5", true, 1.5, 2.5},      {"  -1.5 ,  2", true, -1.5, 2},
                        {"3 4\r", true, 3, 4},             {"3e-1, -4.25xyz", true, 0.3, -4.25},
                        {"", false, 0, 0},                 {"abc, 1", false, 0, 0},
                        {"1.0", false, 0, 0},              {"1.0;2.0", false, 0, 0}};
  for (const Case& c : cases) {
    // No case yields 9, so finding it afterwards shows that a refused line did not write to
    // actual.
    LinearityEntry e{9, 9};
    EXPECT_EQ(ParseLinearityLine(c.line, e), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(e.actual, c.actual) << c.line;
      EXPECT_EQ(e.nominal, c.nominal) << c.line;
    } else {
      EXPECT_EQ(e.actual, 9) << c.line;
    }
  }
}

}  // namespace
}  // namespace kpx::config
