// Names that the ini fuzz target found to be read or written as something
// else: NUL bytes, empty and blank names, and names holding the characters
// that structure a line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kpx/platform/fs.h"
#include "kpx/platform/ini.h"
#include "temp_root.h"

namespace kpx::platform {
namespace {

using namespace std::string_literals;

class IniNamesTest : public ::testing::Test {
 protected:
  testing::TempRoot root;
  const std::string ini = "c:/names.ini";
  // The drive folder has to exist before Write, because an ofstream does not create it.
  void SetUp() override { CreateDirectories("c:/"); }
  void Write(const std::string& text) { std::ofstream(NativePath(ini), std::ios::binary) << text; }
  std::string Contents() {
    std::string text;
    ReadTextFile(ini, text);
    return text;
  }
};

TEST_F(IniNamesTest, NulInsideANameIsPartOfTheName) {
  // The s suffix keeps the bytes after the NUL; a plain literal would be cut there.
  Write("[S]\nA\0x=1\n"s);
  // Shares the part before the NUL with the stored key, so a comparison that stopped at the NUL
  // would wrongly give "1".
  EXPECT_EQ(ReadProfileString("S", "A\0y"s, "&", ini), "&");
  EXPECT_EQ(ReadProfileString("S", "A\0x"s, "&", ini), "1");
  EXPECT_EQ(ReadProfileString("S", "A", "&", ini), "&");
}

TEST_F(IniNamesTest, EmptyNamesAreReadWithoutFault) {
  Write("[]\n=empty\n");
  EXPECT_EQ(ReadProfileString("", "", "&", ini), "empty");
  EXPECT_EQ(ReadProfileString("", "x", "&", ini), "&");
}

TEST_F(IniNamesTest, NamesAreTrimmedAsTheFileIs) {
  Write("[S]\nKey=1\n");
  EXPECT_EQ(ReadProfileString(" S ", "\tKey ", "&", ini), "1");
  // The trimmed names find the existing section and key, so the line is replaced and no second one
  // is added.
  EXPECT_TRUE(WriteProfileString("S ", " Key", "2", ini));
  EXPECT_EQ(Contents(), "[S]\nKey=2\n");
}

TEST_F(IniNamesTest, WriteRefusesNamesThatWouldReadBackAsSomethingElse) {
  Write("[S]\nA=1\n");
  // Written as they stand, these would change meaning on reading: "A=B" would split into key A,
  // "[T]" would look like a section header, ";A" like a comment, and a blank name trims to
  // nothing.
  const struct {
    const char* section;
    const char* key;
  } refused[] = {{"S", " "}, {" ", "A"}, {"S", "A=B"}, {"S]x", "A"}, {"S", "[T]"}, {"S", ";A"}};
  for (const auto& r : refused)
    EXPECT_FALSE(WriteProfileString(r.section, r.key, "2", ini)) << r.section << "/" << r.key;
  // A refused write leaves the file byte for byte as it was.
  EXPECT_EQ(Contents(), "[S]\nA=1\n");
}

}  // namespace
}  // namespace kpx::platform
