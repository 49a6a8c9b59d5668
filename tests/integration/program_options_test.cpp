// Every program answers -h, --help and --version on standard output with
// status 0, and starts nothing: no data root, no window, no head.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kpx::integration {
namespace {

namespace fs = std::filesystem;

struct Program {
  const char* name;  // as --version names it
  const char* path;
};

// Seven programs are in every build; the others join only when the build defines the macro with
// their path.
const Program kPrograms[] = {
    {"LumenarLaser", KPX_LUMENAR_LASER}, {"kpxcmd", KPX_KPXCMD},          {"kpxhead", KPX_KPXHEAD},
    {"kpx-headsim", KPX_HEADSIM},        {"kpx-dl2ilda", KPX_DL2ILDA}, {"kpx-cmdref", KPX_CMDREF},
    {"kpx-cad2job", KPX_CAD2JOB},
#ifdef KPX_SERVICEDIAG
    {"ServiceDiag", KPX_SERVICEDIAG},
#endif
#ifdef KPX_DIAGNOSTICS
    {"Diagnostics", KPX_DIAGNOSTICS},
#endif
#ifdef KPX_RASTERBENCH
    {"RasterBench", KPX_RASTERBENCH},
#endif
#ifdef KPX_LUMENARSTATION
    {"LumenarStation", KPX_LUMENARSTATION},
#endif
};

// RunProgram fills this by position, so the order status, out, err must stay as it is.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as empty text, the same as a program that printed nothing.
std::string ReadAll(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// The program with one argument, in a data root that does not exist and
// without a display.
ProgramRun RunProgram(const std::string& path, const char* argument, const fs::path& dir) {
  // Each run reuses these two files. Opening them with "w" in the child empties them, so no output
  // of the run before is left.
  const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("KPX_ROOT", (dir / "root").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DISPLAY");
    // 126 means the redirection failed and 127 that the program could not be executed; either one
    // fails the test's check for status 0.
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(126);
    ::execl(path.c_str(), path.c_str(), argument, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The files are read only after waitpid has returned, when the program has ended and its output
  // is complete. An end by signal becomes -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
}

TEST(ProgramOptions, EveryProgramAnswersHelpAndVersionWithoutStartingAnything) {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char pattern[] = "/tmp/kpx-options-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  for (const Program& p : kPrograms) {
    for (const char* argument : {"-h", "--help", "--version"}) {
      // Names program and argument in each failure below, since all the runs share one test body.
      SCOPED_TRACE(std::string(p.name) + " " + argument);
      const ProgramRun r = RunProgram(p.path, argument, dir);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (std::string(argument) == "--version") {
        // rfind from position 0 matches only at the very start. The added space ends the name:
        // "kpxcmd 1" passes, "kpxcmds 1" does not.
        EXPECT_EQ(r.out.rfind(std::string(p.name) + " ", 0), 0u) << r.out;
      } else {
        EXPECT_NE(r.out.find(p.name), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--version"), std::string::npos) << "the help names --version:\n" << r.out;
      }
      // The test itself never creates this directory, so its presence means a program did. It is
      // not removed between runs: after a first failure here the later runs fail too, and the
      // first trace names the culprit.
      EXPECT_FALSE(fs::exists(dir / "root")) << "it started something in the data root";
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kpx::integration
