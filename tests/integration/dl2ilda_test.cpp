// kpx-dl2ilda on the display list the real server built for the sample job,
// read back by this test's own reading of the ILDA format.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "server_process.h"

namespace kpx::integration {
namespace {

namespace fs = std::filesystem;

// Runs the converter as a child process on a display-list pair and compares its ILDA output, point
// by point, with the lists it came from. ProjectTheSampleJob has to run first, because it makes
// the server write the pair; ReadList and ReadIlda then decode the two sides independently of the
// converter. The refusal test damages a copy of one list and checks the exit status, the message
// and that no output is left behind.
struct ToolRun {
  int status = -1;
  std::string output;
};

ToolRun Convert(const std::string& root, const std::string& arguments) {
  // The arguments go through the shell unquoted, so spaces separate them and a backslash must be
  // doubled to survive. Standard error is merged into the output because the tests search it for
  // messages.
  const std::string command =
      "KPX_ROOT=" + root + " " + KPX_DL2ILDA + " " + arguments + " 2>&1";
  ToolRun r;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) r.output += buffer;
  const int status = pclose(pipe);
  // pclose returns a wait status, whose exit code has a meaning just when the process exited
  // normally; an end by signal is reported as -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

struct ListPoint {
  int x, y, laser;
};

// One file of the pair, as the format note in the display-list header says.
std::vector<ListPoint> ReadList(const std::string& path) {
  std::ifstream in(path);
  int count = 0;
  in >> count;
  std::vector<ListPoint> points;
  std::string line;
  // Extraction stops right after the count, so the rest of that line is consumed here; otherwise
  // the first point would be read from an empty remainder.
  std::getline(in, line);
  for (int i = 0; i < count && std::getline(in, line); ++i) {
    ListPoint p{};
    int dwell = 0;
    // The dwell is parsed to insist on four fields and then dropped, since the comparison does not
    // use it.
    EXPECT_EQ(std::sscanf(line.c_str(), "%d,%d,%d,%d", &p.x, &p.y, &p.laser, &dwell), 4) << line;
    points.push_back(p);
  }
  // The loop above also ends when the file does, so a list shorter than its count shows up here.
  EXPECT_EQ(static_cast<int>(points.size()), count) << path;
  return points;
}

struct IldaRecord {
  int x, y, z;
  uint8_t status, b, g, r;
};

struct IldaFrame {
  int format = -1;
  std::string name, company;
  int frameNumber = -1, totalFrames = -1;
  std::vector<IldaRecord> records;
};

// Joins two bytes, high byte first, and reinterprets the 16 bits as signed: 80 00 gives -32768 and
// FF FF gives -1.
int Signed16(const std::vector<uint8_t>& d, size_t at) {
  return static_cast<int16_t>(static_cast<uint16_t>(d[at] << 8 | d[at + 1]));
}

// Frames up to the closing header (zero records); fails the test on any
// departure from the layout.
std::vector<IldaFrame> ReadIlda(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
  std::vector<IldaFrame> frames;
  size_t at = 0;
  while (true) {
    EXPECT_LE(at + 32, d.size()) << "a header is cut short";
    // An EXPECT records the failure but carries on, so this return is what keeps the reads below
    // inside the buffer.
    if (at + 32 > d.size()) return frames;
    EXPECT_EQ(std::string(d.begin() + at, d.begin() + at + 4), "ILDA");
    EXPECT_EQ(d[at + 4] | d[at + 5] | d[at + 6], 0);
    IldaFrame f;
    f.format = d[at + 7];
    // The field is eight bytes, padded with zeros when the name is shorter; going through c_str
    // cuts it at the first zero, and a full eight characters still end properly.
    f.name = std::string(reinterpret_cast<const char*>(&d[at + 8]), 8).c_str();
    f.company = std::string(reinterpret_cast<const char*>(&d[at + 16]), 8).c_str();
    const int records = static_cast<uint16_t>(d[at + 24] << 8 | d[at + 25]);
    f.frameNumber = static_cast<uint16_t>(d[at + 26] << 8 | d[at + 27]);
    f.totalFrames = static_cast<uint16_t>(d[at + 28] << 8 | d[at + 29]);
    at += 32;
    // A header with zero records closes the file and is not returned as a frame, so it must also
    // be the last thing in it.
    if (records == 0) {
      EXPECT_EQ(at, d.size()) << "bytes after the closing header";
      return frames;
    }
    // Format 4 has x, y, z, status and three colour bytes, 6 + 1 + 3 = 10; format 5 has no z,
    // which makes 8.
    const size_t size = f.format == 4 ? 10 : 8;
    EXPECT_TRUE(f.format == 4 || f.format == 5) << f.format;
    EXPECT_LE(at + size * static_cast<size_t>(records), d.size());
    if (at + size * static_cast<size_t>(records) > d.size()) return frames;
    for (int i = 0; i < records; ++i, at += size) {
      IldaRecord r{};
      r.x = Signed16(d, at);
      r.y = Signed16(d, at + 2);
      const size_t tail = at + (f.format == 4 ? 6 : 4);
      r.z = f.format == 4 ? Signed16(d, at + 4) : 0;
      r.status = d[tail];
      // The colour bytes are stored blue first, then green, then red.
      r.b = d[tail + 1], r.g = d[tail + 2], r.r = d[tail + 3];
      f.records.push_back(r);
    }
    frames.push_back(f);
  }
}

class Dl2IldaTest : public ServerTest {
 protected:
  // As ./run does: a projector PC's files (its alignment among them), then
  // the server, which draws the sample job.
  void ProjectTheSampleJob() {
    const std::string seed = std::string(KPX_SOURCE_DIR) + "/scripts/seed_site.sh " + root_ + " " +
                             KPX_BUILD_DIR + " >/dev/null";
    ASSERT_EQ(std::system(seed.c_str()), 0);
    StartServer();
    fs::copy_file(std::string(KPX_SOURCE_DIR) + "/examples/jobs/LumenarPoints.dat",
                  DataPath("LumenarPoints.dat"));
    ASSERT_EQ(Kpxcmd({"PROJECTION_FROM_FILE", "c:/DEZOD/Data/LumenarPoints.dat"}).exitStatus, 0);
    ASSERT_TRUE(StopServer());
  }
};

TEST_F(Dl2IldaTest, TheSampleJobsListBecomesOneFrameOfTheSamePoints) {
  ProjectTheSampleJob();
  std::vector<ListPoint> list = ReadList(DataPath("Projectiondata.dat"));
  const std::vector<ListPoint> text = ReadList(DataPath("Projectiondata.txt"));
  // The frame holds the points of the .dat list followed by those of the .txt list, so the order
  // of this join matters to the index comparison below.
  list.insert(list.end(), text.begin(), text.end());
  ASSERT_GT(list.size(), 100u) << "the sample job draws";

  struct Case {
    std::string options;
    int format;
    uint8_t r, g, b;
  } cases[] = {{"", 4, 0, 255, 0}, {"--format 5 --colour 255,20,7", 5, 255, 20, 7}};
  // The pair named as the projector PC spells it, resolved under the data
  // root as every program does; the output too.
  const std::string pcPair = " c:/DEZOD/Data/Projectiondata.dat C:\\\\DEZOD\\\\DATA\\\\Projectiondata.txt";
  // Four backslashes in the source are two in the string, and the shell leaves one. The .txt path
  // also differs in case from the directory on disk, so the lookup has to ignore case.
  cases[1].options += pcPair + " c:/DEZOD/job5.ild";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = c.format == 5 ? root_ + "/c/DEZOD/job5.ild" : root_ + "/job.ild";
    // The first case names no pair, so the converter has to find the lists from KPX_ROOT alone;
    // the second already has its output path among the options.
    const ToolRun run = Convert(root_, c.options + (c.format == 5 ? "" : " " + out));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<IldaFrame> frames = ReadIlda(out);
    ASSERT_EQ(frames.size(), 1u);
    const IldaFrame& f = frames[0];
    EXPECT_EQ(f.format, c.format);
    EXPECT_EQ(f.frameNumber, 0);
    EXPECT_EQ(f.totalFrames, 1);
    ASSERT_EQ(f.records.size(), list.size());
    int blanked = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      const IldaRecord& r = f.records[i];
      // Galvo steps run from 0 to 65535 and ILDA coordinates are signed, so the middle step 32768
      // becomes 0 and step 0 becomes -32768.
      ASSERT_EQ(r.x, list[i].x - 32768) << i;
      ASSERT_EQ(r.y, list[i].y - 32768) << i;
      ASSERT_EQ(r.z, 0);
      const bool last = i + 1 == list.size();
      const bool lit = list[i].laser != 0;
      // 0x80 marks the last point and 0x40 a blanked one; an unlit last point carries both, 0xC0.
      ASSERT_EQ(r.status, (last ? 0x80 : 0) | (lit ? 0 : 0x40)) << i;
      ASSERT_EQ(r.r, lit ? c.r : 0);
      ASSERT_EQ(r.g, lit ? c.g : 0);
      ASSERT_EQ(r.b, lit ? c.b : 0);
      blanked += lit ? 0 : 1;
    }
    EXPECT_GT(blanked, 0) << "moves between outlines are blanked";
    EXPECT_LT(blanked, static_cast<int>(list.size()));
  }
}

TEST_F(Dl2IldaTest, ABrokenPairIsRefusedAndNothingIsWritten) {
  ProjectTheSampleJob();
  const std::string dat = DataPath("Projectiondata.dat"), txt = DataPath("Projectiondata.txt");
  std::string whole = Read("Projectiondata.dat");
  // Cuts just after the first line end past the middle, so the remaining lines are whole and just
  // the count on the first line gives the loss away.
  const std::string truncated = whole.substr(0, whole.find('\n', whole.size() / 2) + 1);
  const std::string garbled = whole.substr(0, whole.find('\n', whole.size() / 2) + 1) +
                              "12,x,1,   0\n" + whole.substr(whole.find('\n', whole.size() / 2) + 1);
  struct Case {
    std::string name, content, message;
  } cases[] = {
      {"truncated", truncated, "(a truncated list)"},
      {"garbled", garbled, "is not \"X,Y,laser,dwell\""},
      {"no-count", "lines\n1,2,1,   0\n", "the first line is not a point count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string broken = root_ + "/" + c.name + ".dat";
    std::ofstream(broken) << c.content;
    const std::string out = root_ + "/" + c.name + ".ild";
    // The .txt half is the intact one, so the refusal can come from the damaged .dat alone.
    const ToolRun run = Convert(root_, broken + " " + txt + " " + out);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("nothing written"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(out));
    // A leftover under the .partial name would count as something written too.
    EXPECT_FALSE(fs::exists(out + ".partial"));
  }
  const ToolRun missing = Convert(root_, root_ + "/none.dat " + txt + " " + root_ + "/x.ild");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("cannot be read"), std::string::npos) << missing.output;
  // Wrong options end with status 2, apart from the 1 given for lists that cannot be used.
  EXPECT_EQ(Convert(root_, "--format 3 x.ild").status, 2);
  EXPECT_EQ(Convert(root_, "--colour 1,2 x.ild").status, 2);
}

}  // namespace
}  // namespace kpx::integration
