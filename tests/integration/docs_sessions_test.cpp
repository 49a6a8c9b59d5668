// The docs as written: the README's first session, the target scans of
// docs/scanning.md, the ply-book and the alignment walk-throughs and the CAD
// conversion of docs/cad2job.md, taken from the markdown itself (the code
// block after a "<!-- session: NAME" comment, or every block up to "<!-- end
// of session: NAME -->"), wherever among the docs it stands, run line by line
// through one bash in a checkout's shape around a data root that is seeded as
// ./run seeds ./data, against the real LumenarLaser on a head that
// kpx-headsim serves. Every line must
// succeed; after a line whose comment says the controller "draws", lit points
// must reach the tool, and for the ply book the very layers it names; a
// comment that starts with "N:" is what the line prints. The server must log
// no warning on these paths.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kpx/protocol/client.h"
#include "process_tools.h"

namespace kpx::integration {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = KPX_SOURCE_DIR;
constexpr int kLineTimeoutMs = 30000;

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The Markdown files that may hold sessions: the README, docs/ and the
// examples' READMEs.
std::vector<fs::path> DocFiles() {
  std::vector<fs::path> files = {kSource / "README.md"};
  for (const char* dir : {"docs", "examples"}) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(kSource / dir)) {
      if (e.is_regular_file() && e.path().extension() == ".md") files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The one file among files whose marker starts the session; empty when no
// file or more than one has it.
fs::path SessionFile(const std::vector<fs::path>& files, const std::string& name) {
  const std::regex marker("<!-- session: " + name + "(\\s|$)");
  fs::path found;
  for (const fs::path& file : files) {
    if (!std::regex_search(ReadText(file), marker)) continue;
    if (!found.empty()) return {};
    found = file;
  }
  return found;
}

// The lines of the indented code block that follows the marker's comment;
// with an end marker, of every block up to it but those after a "<!--
// printed:" comment (what a command printed, not commands).
std::vector<std::string> SessionLines(const fs::path& markdown, const std::string& name) {
  const std::string text = ReadText(markdown);
  const bool toEndMarker = text.find("<!-- end of session: " + name + " -->") != std::string::npos;
  std::istringstream in(text);
  const std::regex marker("<!-- session: " + name + "(\\s|$)");
  std::vector<std::string> lines;
  bool marked = false, started = false, inBlock = false, printed = false;
  for (std::string line; std::getline(in, line);) {
    if (!marked) {
      marked = std::regex_search(line, marker);
      if (!marked) continue;
    }
    if (!started) {
      started = line.find("-->") != std::string::npos;
      continue;
    }
    if (line.rfind("<!-- printed:", 0) == 0) {
      printed = true;
    } else if (line.rfind("    ", 0) == 0) {
      if (!printed) lines.push_back(line.substr(4));
      inBlock = true;
    } else if (toEndMarker ? line.rfind("<!-- end of session: " + name, 0) == 0 : inBlock) {
      break;
    } else if (inBlock && !line.empty()) {
      inBlock = printed = false;
    }
  }
  return lines;
}

// The session's commands: a line continued with a backslash, or a compound
// command over several lines (a loop), is one command.
std::vector<std::string> SessionCommands(const std::vector<std::string>& lines) {
  std::vector<std::string> commands;
  std::string pending;
  for (const std::string& line : lines) {
    pending += pending.empty() ? line : "\n" + line;
    if (!pending.empty() && pending.back() == '\\') continue;
    const std::string check = "bash -n -c " + ShellQuote(pending) + " 2>/dev/null";
    if (std::system(check.c_str()) != 0) continue;  // not complete yet
    commands.push_back(pending);
    pending.clear();
  }
  if (!pending.empty()) commands.push_back(pending);
  return commands;
}

// The comment of a shell line: from the first '#' after a blank, outside quotes.
std::string CommentOf(const std::string& line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' && i > 0 && (line[i - 1] == ' ' || line[i - 1] == '\t')) {
      std::size_t start = line.find_first_not_of(' ', i + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "";
}

struct LineRun {
  int exitStatus = -1;  // -1: no status within the time-out
  std::string output;   // standard output and error
};

struct Spot {
  double x, y;
};

// Layer k of the ply book is a rectangle 10 + 6k wide and 6 + 4k high around
// the plate centre (50, 30), as examples/jobs/README.md says.
double PlyHalfWidth(int k) { return (10 + 6 * k) / 2.0; }
double PlyHalfHeight(int k) { return (6 + 4 * k) / 2.0; }
double DistanceToPly(const Spot& s, int k) {
  const double dx = std::abs(s.x - 50) - PlyHalfWidth(k), dy = std::abs(s.y - 30) - PlyHalfHeight(k);
  if (dx > 0 || dy > 0) return std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
  return std::min(-dx, -dy);
}

// One bash for a whole session, as a person types it into one terminal:
// what a line sets (a variable, an array of scanned centres) stays for the
// next. Each command runs in a group of the shell itself with its output in
// a file, then the shell writes its status.
class SessionShell {
 public:
  // Runs in workDir; the commands' outputs and statuses go to logDir.
  SessionShell(const fs::path& workDir, const fs::path& logDir) : dir_(logDir) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(fds[0], STDIN_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      if (::chdir(workDir.c_str()) != 0) ::_exit(126);
      ::execl("/bin/bash", "bash", "--norc", "--noprofile", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    input_ = fds[1];
  }
  ~SessionShell() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && !AwaitExit(pid_, 5000)) {
      ::kill(-pid_, SIGKILL);
      Kill(pid_);
    }
  }

  LineRun Run(const std::string& command) {
    ++count_;
    const std::string out = (dir_ / ("line" + std::to_string(count_) + ".txt")).string();
    const std::string status = (dir_ / ("status" + std::to_string(count_))).string();
    const std::string text = "{\n" + command + "\n} >" + out + " 2>&1 </dev/null; echo $? >" + status + ".tmp; mv " +
                             status + ".tmp " + status + "\n";
    LineRun run;
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineTimeoutMs);
    while (!fs::exists(status) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    run.output = ReadText(out);
    if (fs::exists(status)) run.exitStatus = std::stoi(ReadText(status));
    return run;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  int count_ = 0;
};

class DocsSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kpx-docs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ / "data";
    fs::create_directories(base_ / "build");
    fs::create_directories(base_ / "lines");
    fs::create_directories(root_);
    fs::create_directory_symlink(KPX_BUILD_DIR, base_ / "build/default");
    fs::create_directory_symlink(kSource / "examples", base_ / "examples");
    fs::create_directory_symlink(kSource / "clients", base_ / "clients");
  }

  // As ./run does: the site's files, then the head (of the scene, when one
  // is given), then the server on it.
  void Start(const std::string& sceneFile = "") {
    const std::string seed = (kSource / "scripts/seed_site.sh").string() + " " + root_.string() + " " +
                             KPX_BUILD_DIR + " >/dev/null";
    ASSERT_EQ(std::system(seed.c_str()), 0);
    head_ = std::make_unique<HeadProcess>(root_.string(), sceneFile);
    ASSERT_TRUE(head_->Ready());
    server_ = LaunchServer(root_.string(), {}, {{"KPX_PORT_DEVICE", head_->Backend()}},
                           (base_ / "console.txt").string());
    protocol::CommandClient probe((root_ / "c/DEZOD/Data/").string(), "PROBE");
    for (int attempt = 0; attempt < 100; ++attempt) {
      probe.Send(protocol::CommandFileText("SYSTEM_TAKEOWN", {"2"}));  // leaves it unowned
      if (probe.Await(200)) return;
      probe.Withdraw();
    }
    FAIL() << "LumenarLaser did not answer";
  }

  void TearDown() override {
    if (server_ > 0 && !AwaitExit(server_, 0)) {
      ::kill(server_, SIGTERM);
      if (!AwaitExit(server_, 5000)) Kill(server_);
    }
    head_.reset();
    fs::remove_all(base_);
  }

  // A script uses the server first with the Python client, as the README
  // shows: the projector is then owned by KPXPY.
  void UsePythonClientFirst() {
    const std::string script = "cd " + base_.string() + " && KPX_ROOT=" + root_.string() +
                               " PYTHONPATH=clients/python python3 -c 'from kpxclient import Client; "
                               "print(Client().send(\"GALVO_GET_CURR_POS\").result)' >/dev/null";
    ASSERT_EQ(std::system(script.c_str()), 0);
  }

  std::vector<Spot> LitOnTool() {
    std::vector<Spot> lit;
    const nlohmann::json drawn = nlohmann::json::parse(head_->Device().DrawnRecordJson(), nullptr, false);
    if (!drawn.is_object()) return lit;
    for (const auto& p : drawn["points"])
      if (p[2].get<int>() != 0 && p[4].get<int>() != 0) lit.push_back({p[5].get<double>(), p[6].get<double>()});
    return lit;
  }

  // Layers first ... last of the ply book, and nothing else, are lit.
  void ExpectPlyLayersDrawn(int first, int last, const std::string& line) {
    const std::vector<Spot> lit = LitOnTool();
    ASSERT_FALSE(lit.empty()) << line;
    double maxX = -1e9, inner = 1e9;
    int off = 0;
    for (const Spot& s : lit) {
      maxX = std::max(maxX, s.x);
      if (std::abs(s.y - 30) < 1) inner = std::min(inner, std::abs(s.x - 50));
      double nearest = 1e9;
      for (int k = first; k <= last; ++k) nearest = std::min(nearest, DistanceToPly(s, k));
      if (nearest > 0.3) ++off;
    }
    EXPECT_NEAR(maxX, 50 + PlyHalfWidth(last), 0.5) << line;
    EXPECT_NEAR(inner, PlyHalfWidth(first), 0.5) << line;
    EXPECT_EQ(off, 0) << line;
  }

  // Runs the session, from whichever doc holds it; returns how many drawing
  // claims it checked.
  int RunSession(const std::string& name, bool plyLayers) {
    const fs::path markdown = SessionFile(DocFiles(), name);
    EXPECT_FALSE(markdown.empty()) << "no doc, or more than one, holds the session " << name;
    const std::vector<std::string> commands = SessionCommands(SessionLines(markdown, name));
    EXPECT_FALSE(commands.empty()) << "no session " << name << " in " << markdown;
    static const std::regex layers("draws layers? (\\d+)(-(\\d+))?");
    static const std::regex prints("^(\\d+):");
    SessionShell shell(base_, base_ / "lines");
    int claims = 0;
    for (const std::string& command : commands) {
      const LineRun run = shell.Run(command);
      EXPECT_EQ(run.exitStatus, 0) << command << "\n" << run.output;
      if (run.exitStatus != 0) return claims;
      const std::string comment = CommentOf(command);
      std::smatch m;
      if (std::regex_search(comment, m, prints)) {
        EXPECT_EQ(run.output, m[1].str() + "\n") << command;
      }
      if (comment.find("draws") == std::string::npos) continue;
      ++claims;
      if (plyLayers && std::regex_search(comment, m, layers)) {
        const int first = std::stoi(m[1]);
        ExpectPlyLayersDrawn(first, m[3].matched ? std::stoi(m[3]) : first, command);
      } else {
        EXPECT_FALSE(LitOnTool().empty()) << command << ": nothing lit reaches the tool";
      }
    }
    return claims;
  }

  void ExpectNoWarnings() {
    const std::string log = ReadText(root_ / "c/DEZOD/Data/KPX_Log.dat") + ReadText(base_ / "console.txt");
    for (const char* word : {"WARNING", "skipped", "ERROR"}) EXPECT_EQ(log.find(word), std::string::npos) << word << "\n" << log;
  }

  fs::path base_, root_;
  std::unique_ptr<HeadProcess> head_;
  pid_t server_ = -1;
};

TEST(DocsSessionText, TheSessionIsTheCodeBlockAfterItsMarker) {
  const fs::path md = fs::path(::testing::TempDir()) / "kpx-docs-marker.md";
  std::ofstream(md) << "# Title\n\n    not this\n\n<!-- session: demo\n     runs -->\n\n"
                       "    export A=1\n    $K DO \"x # y\"   # the comment\n\nAfter.\n\n    not this\n"
                       "<!-- session: demo2 -->\n    other\n";
  EXPECT_EQ(SessionLines(md, "demo"), (std::vector<std::string>{"export A=1", "$K DO \"x # y\"   # the comment"}));
  EXPECT_EQ(SessionLines(md, "demo2"), std::vector<std::string>{"other"});
  EXPECT_TRUE(SessionLines(md, "dem").empty());
  EXPECT_EQ(CommentOf("$K DO \"x # y\"   # the comment"), "the comment");
  EXPECT_EQ(CommentOf("until [ -e $Z ]; do sleep 0.1; done"), "");
  fs::remove(md);

  // With an end marker every block up to it belongs to the session.
  std::ofstream(md) << "<!-- session: steps -->\n\n    a=1\n\nText.\n\n<!-- printed: out.txt -->\n\n"
                       "    printed\n\nMore.\n\n    b=2\n\n<!-- end of session: steps -->\n\n    not this\n";
  EXPECT_EQ(SessionLines(md, "steps"), (std::vector<std::string>{"a=1", "b=2"}));
  fs::remove(md);
  // A continued line and a loop are one command each.
  EXPECT_EQ(SessionCommands({"$K A \\", "   x", "for a in 1 2; do", "  echo $a", "done", "echo"}),
            (std::vector<std::string>{"$K A \\\n   x", "for a in 1 2; do\n  echo $a\ndone", "echo"}));
}

TEST(DocsSessionText, ASessionIsFoundInTheOneDocThatHoldsIt) {
  const fs::path dir = fs::path(::testing::TempDir()) / "kpx-docs-files";
  fs::create_directories(dir);
  std::ofstream(dir / "a.md") << "<!-- session: walk\n     runs -->\n\n    a=1\n";
  std::ofstream(dir / "b.md") << "<!-- session: walk-two -->\n\n    b=1\n<!-- session: twice -->\n";
  std::ofstream(dir / "c.md") << "<!-- session: twice -->\n";
  const std::vector<fs::path> files = {dir / "a.md", dir / "b.md", dir / "c.md"};
  EXPECT_EQ(SessionFile(files, "walk"), dir / "a.md") << "a name is not the start of a longer one";
  EXPECT_EQ(SessionFile(files, "walk-two"), dir / "b.md");
  EXPECT_TRUE(SessionFile(files, "twice").empty()) << "two docs holding one session";
  EXPECT_TRUE(SessionFile(files, "none").empty());
  fs::remove_all(dir);
}

// Every session the tests and scripts/make_readme_pictures.sh run stands in
// exactly one of the docs, wherever a page moved it.
TEST(DocsSessionText, EverySessionStandsInOneDoc) {
  const std::vector<fs::path> files = DocFiles();
  for (const char* name : {"first-session", "scanning", "feature-scan", "ply-book", "alignment", "cad2job",
                           "cad2job-vault", "python-client"}) {
    const fs::path file = SessionFile(files, name);
    ASSERT_FALSE(file.empty()) << "no doc, or more than one, holds the session " << name;
    EXPECT_FALSE(SessionLines(file, name).empty()) << name << " in " << file;
  }
}

// The README's first session and the ply book also after a script used the
// server first with the Python client, which then owns the projector.
TEST_F(DocsSessionTest, ReadmeFirstSessionDrawsTheSampleJob) {
  Start();
  UsePythonClientFirst();
  EXPECT_GE(RunSession("first-session", false), 2);
  // Its picture, as the README shows it.
  EXPECT_EQ(ReadText(base_ / "sample_job.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  const std::optional<int> status = AwaitExit(server_, 5000);
  if (status) server_ = -1;
  EXPECT_EQ(status, std::optional<int>(0)) << "SYSTEM_LMN_EXIT ends the server";
  ExpectNoWarnings();
}

TEST_F(DocsSessionTest, PlyBookWalkThroughDrawsTheLayersItsTableNames) {
  Start();
  UsePythonClientFirst();
  EXPECT_GE(RunSession("ply-book", true), 3);
  ExpectNoWarnings();
}

TEST_F(DocsSessionTest, CadSessionDrawsTheConvertedPlyBook) {
  Start();
  EXPECT_GE(RunSession("cad2job", false), 1);
  EXPECT_EQ(ReadText(base_ / "cad2job.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  ExpectNoWarnings();
}

TEST_F(DocsSessionTest, ScanningSessionScansFromTheToolFile) {
  Start();
  RunSession("scanning", false);
  // Its last scan, T8's, left the picture the page prints: a hollow
  // target's cross (3) through what the raster saw (1).
  const std::string picture = ReadText(root_ / "c/DEZOD/Data/Targetpic.dat");
  EXPECT_NE(picture.find('3'), std::string::npos) << picture;
  EXPECT_EQ(ReadText(base_ / "T1.txt").substr(0, 24), "TARGET_SCAN_AUTO\n0\n0\n560") << "T1 found";
  ExpectNoWarnings();
}

// The alignment walk-through on a head hung a little apart from the
// default's, so that every scan lands steps away from the centres the page
// shows: the walk-through must take them from the scans' answers.
TEST_F(DocsSessionTest, AlignmentWalkThroughAlignsAHeadWhoseCentresNoPageShows) {
  nlohmann::json scene = nlohmann::json::parse(ReadText(kSource / "examples/scenes/default.json"));
  scene["projector"]["position"][0] = scene["projector"]["position"][0].get<double>() + 0.012;
  scene["projector"]["position"][1] = scene["projector"]["position"][1].get<double>() - 0.008;
  const fs::path sceneFile = base_ / "moved.json";
  std::ofstream(sceneFile) << scene.dump();
  Start(sceneFile.string());
  EXPECT_GE(RunSession("alignment", false), 1);
  // Drawn on the new alignment, the sample job lands on the plate.
  const std::vector<Spot> lit = LitOnTool();
  EXPECT_FALSE(lit.empty());
  for (const Spot& s : lit) {
    EXPECT_TRUE(s.x > 0 && s.x < 100 && s.y > 0 && s.y < 60) << s.x << " " << s.y;
    if (!(s.x > 0 && s.x < 100 && s.y > 0 && s.y < 60)) break;
  }
  ExpectNoWarnings();
}

}  // namespace
}  // namespace kpx::integration
