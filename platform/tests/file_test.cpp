/*
 * Checks that File owns exactly one stream through moves, release and close, and that
 * OpenRegularFile accepts regular files only. Ownership is checked on the descriptor itself. The
 * opening tests build real files, pipes, folders and links under a temporary root and reach them
 * through client paths.
 */
#include "kpx/platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "kpx/platform/fs.h"
#include "kpx/testsupport/finishes_within.h"
#include "temp_root.h"

namespace kpx::platform {
namespace {

namespace stdfs = std::filesystem;

// F_GETFD changes nothing and fails on a closed descriptor. Numbers are reused, so ask before
// another file is opened.
bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(File, ClosesWhenItGoesOutOfScopeAndMovesItsOwnership) {
  int fd = -1;
  {
    File a(std::tmpfile());
    ASSERT_TRUE(a);
    fd = ::fileno(a.get());
    File b(std::move(a));
    EXPECT_FALSE(a);
    ASSERT_TRUE(b);
    File c;
    c = std::move(b);
    // The same descriptor after two moves shows that the stream was handed on, not opened again.
    EXPECT_EQ(::fileno(c.get()), fd);
    EXPECT_TRUE(IsOpenDescriptor(fd));
  }
  EXPECT_FALSE(IsOpenDescriptor(fd));
}

TEST(File, MoveAssignmentClosesWhatItHeld) {
  File a(std::tmpfile());
  File b(std::tmpfile());
  const int held = ::fileno(a.get());
  a = std::move(b);
  EXPECT_FALSE(IsOpenDescriptor(held));
  EXPECT_TRUE(a.Close());
  EXPECT_FALSE(a);
  EXPECT_TRUE(a.Close());  // closing a closed File is harmless
}

TEST(File, ReleaseHandsTheStreamBack) {
  File a(std::tmpfile());
  std::FILE* f = a.release();
  EXPECT_FALSE(a);
  ASSERT_NE(f, nullptr);
  // A successful fclose here shows that release left the stream open and the caller in charge of
  // it.
  EXPECT_EQ(std::fclose(f), 0);
}

// Dir() is the folder that drive c: maps to, so "c:/job.dat" in a test is the file job.dat created
// there.
class OpenRegularFileTest : public ::testing::Test {
 protected:
  testing::TempRoot root;
  stdfs::path Dir() const { return root.path() / "c"; }
  void SetUp() override { stdfs::create_directories(Dir()); }

  // Opens on a guarded thread: a FIFO that blocked the open would otherwise
  // hang the test. unblock releases such an open by opening the writing end.
  OpenFailure OpenGuarded(const std::string& path, bool& opened) {
    struct Outcome {
      OpenFailure why = OpenFailure::kNone;
      bool open = false;
    };
    auto outcome = std::make_shared<Outcome>();  // outlives a thread left behind
    const bool finished = testsupport::FinishesWithin(
        testsupport::kHangGuard,
        [path, outcome] {
          File f = OpenRegularFile(path, &outcome->why);
          outcome->open = static_cast<bool>(f);
        },
        [path] {
          // O_NONBLOCK keeps this open from hanging in its turn: with no reader on the pipe it
          // fails at once.
          const int w = ::open(NativePath(path).c_str(), O_WRONLY | O_NONBLOCK);
          if (w >= 0) ::close(w);
        });
    EXPECT_TRUE(finished) << path << " blocked the open";
    opened = outcome->open;
    return outcome->why;
  }
};

TEST_F(OpenRegularFileTest, OpensOnlyRegularFilesAndNeverWaits) {
  std::ofstream(Dir() / "job.dat") << "1,2,3\n";
  ASSERT_EQ(::mkfifo((Dir() / "pipe.dat").c_str(), 0600), 0);
  stdfs::create_directories(Dir() / "folder.dat");
  stdfs::create_symlink(Dir() / "job.dat", Dir() / "link.dat");
  // A link from inside the drive to a device: the type that counts is that of the link's target,
  // not of the link.
  stdfs::create_symlink("/dev/zero", Dir() / "zero.dat");
  stdfs::create_symlink(Dir() / "pipe.dat", Dir() / "pipelink.dat");

  // The upper-case path with backslashes must reach job.dat too. Both pipe cases would wait for a
  // writer if they were opened in blocking mode, and the missing file must be told apart from one
  // of the wrong type.
  struct Case {
    std::string path;
    OpenFailure failure;
  } cases[] = {
      {"c:/job.dat", OpenFailure::kNone},
      {"C:\\JOB.DAT", OpenFailure::kNone},
      {"c:/link.dat", OpenFailure::kNone},
      {"c:/missing.dat", OpenFailure::kCannotOpen},
      {"c:/pipe.dat", OpenFailure::kNotRegular},
      {"c:/pipelink.dat", OpenFailure::kNotRegular},
      {"c:/folder.dat", OpenFailure::kNotRegular},
      {"c:/zero.dat", OpenFailure::kNotRegular},
      {"/dev/zero", OpenFailure::kNotRegular},
  };
  for (const Case& c : cases) {
    bool opened = false;
    EXPECT_EQ(OpenGuarded(c.path, opened), c.failure) << c.path;
    // The reason and the returned File must agree: a stream comes back exactly when the reason is
    // kNone.
    EXPECT_EQ(opened, c.failure == OpenFailure::kNone) << c.path;
  }
}

TEST_F(OpenRegularFileTest, ReadsTheFileFromItsStart) {
  std::ofstream(Dir() / "job.dat", std::ios::binary) << "a\r\nb";
  File f = OpenRegularFile("c:/job.dat");
  ASSERT_TRUE(f);
  char text[8] = {};
  // Four bytes show that '\r' survives and that checking the type consumed nothing.
  EXPECT_EQ(std::fread(text, 1, sizeof text, f.get()), 4u);
  EXPECT_STREQ(text, "a\r\nb");
  // Opened for reading only.
  EXPECT_EQ(std::fputc('x', f.get()), EOF);
}

}  // namespace
}  // namespace kpx::platform
