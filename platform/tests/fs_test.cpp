/*
 * Runs the platform file functions against a throwaway directory tree: in the fixture tests a
 * drive path such as c:/x lands in the c folder below a fresh TempRoot. Files are put in place
 * either through the functions under test or natively with Touch, and the outcome is then checked
 * through a drive path, a native path or both. Lookups that ignore case depend on entries already
 * on disk, so those tests create first and look up afterwards. The wildcard test is pure string
 * matching and needs no root.
 */
#include "kpx/platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "temp_root.h"

namespace kpx::platform {
namespace {

namespace stdfs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  // Built before each test body and destroyed after it, so no test sees the files of another.
  testing::TempRoot root;
  // Takes a native path, not a drive path. The parent folders come first because an ofstream does
  // not create them.
  void Touch(const stdfs::path& p) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
};

TEST_F(FsTest, DriveLettersMapUnderTheRoot) {
  EXPECT_EQ(NativePath("c:/DEZOD/Data/x.dat"), root.path().string() + "/c/DEZOD/Data/x.dat");
  // Backslashes become slashes and the drive letter becomes a lower-case folder name.
  EXPECT_EQ(NativePath("D:\\BACKUPS\\f.dat"), root.path().string() + "/d/BACKUPS/f.dat");
  // A trailing slash survives the mapping.
  EXPECT_EQ(NativePath("c:/DEZOD/Data/"), root.path().string() + "/c/DEZOD/Data/");
  // Without a drive letter the path is passed through and does not land under the root.
  EXPECT_EQ(NativePath("/tmp/plain.txt"), "/tmp/plain.txt");
}

TEST_F(FsTest, ComponentsMeetCaseInsensitively) {
  ASSERT_TRUE(CreateDirectories("c:/DEZOD/Data/"));
  ASSERT_TRUE(CreateDirectories("c:/DEZOD/ProjectionData/"));
  // The two folders take their spelling from disk; Log.dat does not exist, so it keeps the
  // spelling of the request.
  EXPECT_EQ(NativePath("c:/dezod/DATA/Log.dat"), root.path().string() + "/c/DEZOD/Data/Log.dat");
  EXPECT_EQ(NativePath("c:/DEZOD/PROJECTIONDATA/Proj-2000.dat"),
            root.path().string() + "/c/DEZOD/ProjectionData/Proj-2000.dat");
  // A file written under one spelling is read under the other.
  std::FILE* f = OpenFile("c:/DEZOD/DATA/t.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("hello", f);
  std::fclose(f);
  std::string text;
  ASSERT_TRUE(ReadTextFile("C:\\DEZOD\\data\\T.TXT", text));
  EXPECT_EQ(text, "hello");
}

TEST_F(FsTest, NewComponentsKeepTheirSpelling) {
  ASSERT_TRUE(CreateDirectories("c:/DEZOD/Diag/TargetData/"));
  EXPECT_TRUE(stdfs::is_directory(root.path() / "c/DEZOD/Diag/TargetData"));
}

TEST_F(FsTest, CreateDirectoryOnceTellsWhetherItCreated) {
  // CreateDirectoryOnce makes just the last component, so the drive folder has to be there first.
  ASSERT_TRUE(CreateDirectories("c:/"));
  EXPECT_TRUE(CreateDirectoryOnce("c:/DEZOD/"));
  EXPECT_FALSE(CreateDirectoryOnce("c:/DEZOD/"));
  // A missing parent also gives false, so false alone does not prove that the directory exists.
  EXPECT_FALSE(CreateDirectoryOnce("c:/missing/parent/"));
}

TEST_F(FsTest, OpenFileAnewReplacesTheFileAndLeavesAReaderTheOldOne) {
  ASSERT_TRUE(CreateDirectories("c:/DEZOD/Data/"));
  const std::string path = "c:/DEZOD/Data/Accuracy.dat";
  std::FILE* f = OpenFile(path, "w");
  ASSERT_NE(f, nullptr);
  std::fputs("old report, longer than the new one", f);
  std::fclose(f);
  // Opened before the replacement but first read after it, so the text read below comes from the
  // old file and not from a buffer filled earlier.
  std::FILE* reader = OpenFile(path, "r");
  ASSERT_NE(reader, nullptr);

  // The path now names a new file. Truncating the old one in place would have changed what the
  // open reader sees.
  f = OpenFileAnew(path);
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  std::fclose(f);
  std::string text;
  ASSERT_TRUE(ReadTextFile(path, text));
  EXPECT_EQ(text, "new") << "nothing of the old file is left";
  char old[64] = {};
  ASSERT_NE(std::fgets(old, sizeof old, reader), nullptr);
  EXPECT_STREQ(old, "old report, longer than the new one");
  std::fclose(reader);

  // A name that is a directory is not removed, and the open fails as fopen's.
  ASSERT_TRUE(CreateDirectories("c:/DEZOD/Data/dir.dat/"));
  EXPECT_EQ(OpenFileAnew("c:/DEZOD/Data/dir.dat"), nullptr);
  EXPECT_TRUE(stdfs::is_directory(root.path() / "c/DEZOD/Data/dir.dat"));
}

// The table fixes the less obvious rules: "*.*" matches a name with no dot, a star runs across
// dots, "?" takes exactly one character, case is ignored, the pattern must cover the whole name,
// and a star inside the name is an ordinary character.
TEST(Wildcard, MatchesLikeTheDirectorySearch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},        {"*.*", "a.b.c", true},
      {"*.kpxcmd", "A.kpxcmd", true}, {"*.kpxcmd", "A.kpxcmd.bak", false},
      {"*.KPXCMD", "a.kpxcmd", true}, {"tpic*.dat", "tpic12.dat", true},
      {"tpic*.dat", "xtpic1.dat", false}, {"?.zon", "1.zon", true},
      {"?.zon", "12.zon", false},     {"*.kpxcmd.bak", "A.B.kpxcmd.bak", true},
      {"*.kpxcmd", "*X.kpxcmd", true}, {"*.kpxcmd", "**.kpxcmd", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST_F(FsTest, FindAndDeleteMatchingFiles) {
  const stdfs::path data = root.path() / "c/DEZOD/Data";
  // Created with b before a, while the list expected below is in name order.
  for (const char* n : {"b.kpxcmd", "a.kpxcmd", "a.kpxrsp", "keep.dat"}) Touch(data / n);
  stdfs::create_directories(data / "sub.kpxcmd");  // directories never match
  EXPECT_EQ(FindFiles("c:/DEZOD/Data/", "*.kpxcmd"),
            (std::vector<std::string>{"a.kpxcmd", "b.kpxcmd"}));
  // Three are counted: a.kpxcmd, b.kpxcmd and a.kpxrsp. The directory sub.kpxcmd fits the pattern
  // but is neither removed nor counted.
  EXPECT_EQ(DeleteMatchingFiles("c:/DEZOD/Data/", "*.kpx*"), 3);
  EXPECT_EQ(FindFiles("c:/DEZOD/Data/", "*.*"), std::vector<std::string>{"keep.dat"});
  // A missing directory counts as nothing to delete, not as an error value.
  EXPECT_EQ(DeleteMatchingFiles("c:/DEZOD/Nowhere/", "*.*"), 0);
}

// Whatever a client names, the path it gets is inside the data root, resolved
// as Windows resolves it.
TEST_F(FsTest, ClientPathsStayInsideTheDataRoot) {
  const std::string r = root.path().string();
  // Steps of ".." stop at the drive root: D:/Backups/../..//Cal.dat drops Backups, ignores the
  // second step and the doubled slash, and gives d:/Cal.dat. A path without a drive letter goes to
  // c:, unless it leads into a drive folder of the root.
  struct Case {
    // A std::string rather than a char pointer, so a NUL inside a path reaches the resolver; the
    // resolved path ends at that NUL.
    std::string path;
    std::string resolved;
  } cases[] = {
      {"c:\\..\\..\\etc\\passwd", "c:/etc/passwd"},
      {"/etc/passwd", "c:/etc/passwd"},
      {"..\\..\\x", "c:/x"},
      {"../../../../../../../../../etc/shadow", "c:/etc/shadow"},
      {"foo.txt", "c:/foo.txt"},
      {"C:/DEZOD/Data/job.dat", "c:/DEZOD/Data/job.dat"},
      {"d:\\..\\x", "d:/x"},
      {"D:/Backups/../..//Cal.dat", "d:/Cal.dat"},
      {"c:/DEZOD/./Data/../Data/./job.dat", "c:/DEZOD/Data/job.dat"},
      {"c:/DEZOD/Data/sub/../../../../..", "c:/"},
      {"c:", "c:/"},
      {"", "c:/"},
      {"\\\\host\\share\\x.dat", "c:/host/share/x.dat"},
      {"c:job.dat", "c:/job.dat"},
      {std::string("c:/ok.dat\0/../../../etc/passwd", 29), "c:/ok.dat"},
      // A Linux path into a drive folder of the root names that drive's path.
      {r + "/c/DEZOD/Data/job.dat", "c:/DEZOD/Data/job.dat"},
      {r + "/d/../../../etc/passwd", "d:/etc/passwd"},
      {r + "/etc/passwd", "c:" + r + "/etc/passwd"},
      {r + "c/x", "c:" + r + "c/x"},
  };
  for (const Case& c : cases) {
    const std::string resolved = ResolveClientPath(c.path);
    EXPECT_EQ(resolved, c.resolved) << c.path;
    const std::string native = NativePath(resolved);
    // The slash after the root is part of the comparison, so a sibling folder whose name merely
    // begins like the root would not pass.
    EXPECT_EQ(native.compare(0, r.size() + 1, r + "/"), 0) << c.path << " -> " << native;
    // The prefix check alone would accept a path that climbs out again further along, so no ".."
    // step may remain.
    EXPECT_EQ(native.find("/.."), std::string::npos) << c.path << " -> " << native;
  }
}

// The resolved path meets an existing file under any spelling of its name.
TEST_F(FsTest, ClientPathFindsTheFileUnderAnySpelling) {
  Touch(root.path() / "c/DEZOD/Data/Job.dat");
  EXPECT_TRUE(IsRegularFile(ResolveClientPath("C:\\dezod\\DATA\\..\\Data\\JOB.DAT")));
  EXPECT_TRUE(IsRegularFile(ResolveClientPath("\\DEZOD\\Data\\job.dat")));
  EXPECT_TRUE(IsRegularFile(ResolveClientPath(root.path().string() + "/c/DEZOD/Data/Job.dat")));
}

// Only what can be read as a file is listed: a FIFO named like a command file
// would hold whoever opened it until a writer came.
TEST_F(FsTest, FindFilesListsOnlyRegularFiles) {
  const stdfs::path data = root.path() / "c/DEZOD/Data";
  Touch(data / "b.kpxcmd");
  stdfs::create_directories(data / "sub.kpxcmd");
  // The name fits the pattern, so only the file type can keep the FIFO out of the list.
  ASSERT_EQ(::mkfifo((data / "fifo.kpxcmd").c_str(), 0600), 0);
  // A link to a character device: the link's target decides, so it is left out as well.
  stdfs::create_symlink("/dev/zero", data / "zero.kpxcmd");
  stdfs::create_symlink(data / "sub.kpxcmd", data / "dir.kpxcmd");
  stdfs::create_symlink(data / "b.kpxcmd", data / "c.kpxcmd");  // leads to a regular file
  stdfs::create_symlink(data / "gone", data / "d.kpxcmd");       // leads nowhere
  // The dangling link d.kpxcmd is listed although it leads nowhere; links to a directory or a
  // device are not.
  EXPECT_EQ(FindFiles("c:/DEZOD/Data/", "*.kpxcmd"),
            (std::vector<std::string>{"b.kpxcmd", "c.kpxcmd", "d.kpxcmd"}));
  // The same three entries as listed above go, even with the wider pattern.
  EXPECT_EQ(DeleteMatchingFiles("c:/DEZOD/Data/", "*.*"), 3);
  // symlink_status looks at the entry itself and does not open it, so the FIFO cannot block the
  // test.
  EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(data / "fifo.kpxcmd")));
}

TEST_F(FsTest, MoveFileRefusesAnExistingTarget) {
  Touch(root.path() / "c/a");
  Touch(root.path() / "c/b");
  EXPECT_FALSE(MoveFileNoReplace("c:/a", "c:/b"));
  // A refused move leaves the source where it was.
  EXPECT_TRUE(IsRegularFile("c:/a"));
  EXPECT_TRUE(MoveFileNoReplace("c:/a", "c:/c"));
  EXPECT_FALSE(IsRegularFile("c:/a"));
  EXPECT_TRUE(IsRegularFile("c:/c"));
  // Unlike the move above, this one succeeds although c:/b exists.
  EXPECT_TRUE(RenameReplace("c:/c", "c:/b"));
  // The file was moved away earlier, so there is nothing to remove and the result is false.
  EXPECT_FALSE(RemoveFile("c:/a"));
}

TEST_F(FsTest, AtomicWriteReplacesWholeFile) {
  ASSERT_TRUE(CreateDirectories("c:/"));
  ASSERT_TRUE(WriteTextFileAtomic("c:/f.txt", "first version, longer"));
  // Shorter than the first text, so any leftover of the old contents would show in the comparison.
  ASSERT_TRUE(WriteTextFileAtomic("c:/f.txt", "second"));
  std::string text;
  ASSERT_TRUE(ReadTextFile("c:/f.txt", text));
  EXPECT_EQ(text, "second");
  // A temporary file left beside the target would turn up in this listing.
  EXPECT_EQ(FindFiles("c:/", "*.*"), std::vector<std::string>{"f.txt"});
  EXPECT_FALSE(WriteTextFileAtomic("c:/no/such/dir/f.txt", "x"));
}

}  // namespace
}  // namespace kpx::platform
