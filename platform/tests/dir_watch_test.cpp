/*
 * Runs DirWatch against a real temporary directory. Files written or renamed into place must wake
 * Wait, other names must not, and a missing or removed directory must leave the watch inactive.
 */
#include "kpx/platform/dir_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace kpx::platform {
namespace {

class DirWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a literal.
    char pattern[] = "/tmp/kpx-watch-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  void Write(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x\n"; }
  std::string dir_;
};

TEST_F(DirWatchTest, WrittenFileWithTheSuffixWakesTheWaiter) {
  DirWatch watch(dir_, ".kpxcmd");
  ASSERT_TRUE(watch.Active());
  // The upper-case name also checks that the suffix matches without regard to case.
  Write("A.KPXCMD");
  EXPECT_TRUE(watch.Wait(1000));
  EXPECT_FALSE(watch.Wait(0));  // consumed
}

TEST_F(DirWatchTest, RenamedIntoPlaceWakesTheWaiter) {
  DirWatch watch(dir_, ".kpxcmd");
  Write("A.part");
  EXPECT_FALSE(watch.Wait(20));  // other names do not count
  ASSERT_EQ(std::rename((dir_ + "/A.part").c_str(), (dir_ + "/A.kpxcmd").c_str()), 0);
  EXPECT_TRUE(watch.Wait(1000));
}

TEST_F(DirWatchTest, WakesAWaiterBlockedInAnotherThread) {
  DirWatch watch(dir_);
  std::thread writer([this] {
    // The delay lets the main thread reach Wait first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Write("late.txt");
  });
  EXPECT_TRUE(watch.Wait(5000));
  writer.join();
}

TEST_F(DirWatchTest, MissingDirectoryGivesAnInactiveWatch) {
  DirWatch watch(dir_ + "/missing");
  EXPECT_FALSE(watch.Active());
  EXPECT_FALSE(watch.Wait(1000));
}

TEST_F(DirWatchTest, RemovedDirectoryEndsTheWatch) {
  const std::string sub = dir_ + "/sub";
  std::filesystem::create_directory(sub);
  DirWatch watch(sub);
  std::filesystem::remove(sub);
  // Gives the watch a chance to take in the removal; only its state afterwards is checked.
  watch.Wait(1000);
  EXPECT_FALSE(watch.Active());
}

}  // namespace
}  // namespace kpx::platform
