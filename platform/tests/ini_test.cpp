/*
 * Checks reading and writing of profile strings on an ini file under a temporary root. Where a
 * test needs a starting file, Write sets its exact bytes; the profile functions then work on the
 * same path, and the test compares the returned value or the whole file through Contents. Reads
 * pass "&" as the default, which tells a missing entry from one with an empty value.
 */
#include "kpx/platform/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kpx/platform/fs.h"
#include "temp_root.h"

namespace kpx::platform {
namespace {

class IniTest : public ::testing::Test {
 protected:
  testing::TempRoot root;
  // Mixes both separators, so the path has to be normalized by each function that takes it.
  const std::string ini = "c:/Windows\\KpxSys.ini";
  // Makes the folder but not the file, so a test can start with no ini file at all.
  void SetUp() override { CreateDirectories("c:/Windows/"); }
  void Write(const std::string& text) {
    std::ofstream(NativePath(ini), std::ios::binary) << text;
  }
  std::string Contents() {
    std::string text;
    ReadTextFile(ini, text);
    return text;
  }
};

TEST_F(IniTest, ReadsKeysCaseInsensitivelyAndTrimmed) {
  Write("[KPX_SYS_PARM]\r\n  ScanStepSize =  5 \r\nSystemType=KPX2\r\n[Other]\r\nScanStepSize=9\r\n");
  EXPECT_EQ(ReadProfileString("kpx_sys_parm", "SCANSTEPSIZE", "&", ini), "5");
  EXPECT_EQ(ReadProfileString("KPX_SYS_PARM", "SystemType", "&", ini), "KPX2");
  EXPECT_EQ(ReadProfileString("Other", "ScanStepSize", "&", ini), "9");
}

TEST_F(IniTest, MissingPiecesGiveTheDefault) {
  EXPECT_EQ(ReadProfileString("S", "K", "&", ini), "&");  // no file
  Write("[S]\nA=1\n");
  EXPECT_EQ(ReadProfileString("S", "B", "&", ini), "&");
  EXPECT_EQ(ReadProfileString("T", "A", "&", ini), "&");
  EXPECT_EQ(ReadProfileString("S", "A", "&", "c:/no/such.ini"), "&");
}

TEST_F(IniTest, ReturnedTextIsCutToTheBuffer) {
  Write("[S]\nK=abcdefghij\nQ=\"quoted text\"\nE=\n");
  // The size counts a terminating NUL as in a C buffer, so 5 leaves room for four characters.
  EXPECT_EQ(ReadProfileString("S", "K", "&", ini, 5), "abcd");
  EXPECT_EQ(ReadProfileString("S", "K", "&", ini, 5).size(), 4u);
  // The surrounding quotes are not part of the value.
  EXPECT_EQ(ReadProfileString("S", "Q", "&", ini), "quoted text");
  // The key exists with an empty value, so the default is not used.
  EXPECT_EQ(ReadProfileString("S", "E", "&", ini), "");
}

TEST_F(IniTest, FirstSectionOfANameWins) {
  Write("[S]\nA=1\n[S]\nA=2\nB=3\n");
  EXPECT_EQ(ReadProfileString("S", "A", "&", ini), "1");
  // B stands only in the second [S]; sections of the same name are not merged.
  EXPECT_EQ(ReadProfileString("S", "B", "&", ini), "&");
}

TEST_F(IniTest, GarbageNeverBreaksReading) {
  std::string garbage = "junk line\n[unclosed\n=novalue\n";
  garbage += std::string(100000, 'x') + "\n";
  // The explicit length of 10 keeps the NUL and what follows it.
  garbage += std::string("bin\0ary=1\n", 10);
  garbage += "[S]\nA=7\n";
  Write(garbage);
  EXPECT_EQ(ReadProfileString("S", "A", "&", ini), "7");
  EXPECT_EQ(ReadProfileString("unclosed", "A", "&", ini), "&");
}

TEST_F(IniTest, WriteCreatesFileAndSection) {
  ASSERT_TRUE(WriteProfileString("JobDetails", "Uom", "0", ini));
  ASSERT_TRUE(WriteProfileString("JobDetails", "ZoomRatio", "50", ini));
  ASSERT_TRUE(WriteProfileString("Other", "X", "1", ini));
  EXPECT_EQ(Contents(), "[JobDetails]\nUom=0\nZoomRatio=50\n[Other]\nX=1\n");
}

TEST_F(IniTest, WriteReplacesInPlaceAndKeepsTheRest) {
  Write("; comment\r\n[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nx=3\r\n");
  // The key is matched without regard to case, but the line takes the caller's spelling: x=1
  // becomes X=10, with its "\r\n" kept.
  ASSERT_TRUE(WriteProfileString("a", "X", "10", ini));
  // A new key goes after the last entry of its section, before the blank line that separates it
  // from [B].
  ASSERT_TRUE(WriteProfileString("A", "z", "4", ini));
  ASSERT_TRUE(WriteProfileString("B", "x", "30", ini));
  EXPECT_EQ(Contents(), "; comment\r\n[A]\r\nX=10\r\ny=2\r\nz=4\r\n\r\n[B]\r\nx=30\r\n");
  EXPECT_EQ(ReadProfileString("A", "x", "&", ini), "10");
}

TEST_F(IniTest, WriteRefusesLineBreaksThatWouldCorruptTheFile) {
  Write("[A]\nx=1\n");
  // Written as given, the value would end its line early and start a section [B].
  EXPECT_FALSE(WriteProfileString("A", "x", "1\n[B]", ini));
  EXPECT_FALSE(WriteProfileString("A\n", "x", "1", ini));
  EXPECT_EQ(Contents(), "[A]\nx=1\n");
}

TEST_F(IniTest, WriteIntoMissingDirectoryFails) {
  // The missing folders are not created for the caller.
  EXPECT_FALSE(WriteProfileString("A", "x", "1", "c:/no/such/dir/f.ini"));
}

}  // namespace
}  // namespace kpx::platform
