// kpx-dl2ilda: a display-list pair as an ILDA image file, so that a job can be
// looked at in any laser viewer.

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kpx/ilda/ilda.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"

namespace {

constexpr const char* kHelp =
    "Usage: kpx-dl2ilda [options] [PROJECTION_FILE TEXT_FILE] OUTPUT.ild\n"
    "\n"
    "Writes the display-list pair as an ILDA image file: one frame with every\n"
    "point, projection points first; X and Y are the galvo steps less 32768, a\n"
    "point with laser 0 is blanked. Without a pair, the current projection's\n"
    "(Projectiondata.dat and Projectiondata.txt in $KPX_ROOT's data directory).\n"
    "A pair that is truncated or malformed is refused and no file is written.\n"
    "\n"
    "Options:\n"
    "  -f, --format N       4 (3D true colour, the default) or 5 (2D true colour)\n"
    "  -c, --colour R,G,B   the lit points' colour (default 0,255,0)\n"
    "  -h, --help           this text\n"
    "      --version        kpx-dl2ilda's version\n"
    "\n"
    "Exit status: 0 written, 1 the pair could not be converted or the file not\n"
    "written, 2 usage.\n";

// The %c after the third number catches trailing text: "1,2,3" converts three items and passes,
// "1,2,3x" converts four and "1,2" two, and both are refused. c is assigned only after every
// check, so a refused text leaves it unchanged.
bool ParseColour(const std::string& text, kpx::ilda::Colour& c) {
  int r, g, b;
  char tail;
  if (std::sscanf(text.c_str(), "%d,%d,%d%c", &r, &g, &b, &tail) != 3) return false;
  for (const int v : {r, g, b})
    if (v < 0 || v > 255) return false;
  c = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
  return true;
}

// Written beside the target and renamed over it, so that a reader never sees
// half a file and a failure leaves nothing behind.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The partial file lies in the target's own directory, which keeps the rename within one file
  // system.
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the test after it sees a failed open, a failed write and a
    // failed last flush alike. Testing before the close could miss the last of these.
    out.close();
    if (!out) {
      std::remove(partial.c_str());
      return false;
    }
  }
  // The rename replaces an existing target in one step; if it fails, the old target is still whole
  // and only the partial file is removed.
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int format = 4;
  kpx::ilda::Colour colour;
  static const option kOptions[] = {{"format", required_argument, nullptr, 'f'},
                                    {"colour", required_argument, nullptr, 'c'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  for (int c; (c = getopt_long(argc, argv, "f:c:h", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'f':
        // atoi gives 0 for text that does not begin with a number, and the test below refuses 0
        // like any other format.
        format = std::atoi(optarg);
        if (format != 4 && format != 5) {
          std::fprintf(stderr, "kpx-dl2ilda: format %s: only 4 and 5 are written\n", optarg);
          return 2;
        }
        break;
      case 'c':
        if (!ParseColour(optarg, colour)) {
          std::fprintf(stderr, "kpx-dl2ilda: colour %s is not R,G,B from 0 to 255\n", optarg);
          return 2;
        }
        break;
      case 'h': std::fputs(kHelp, stdout); return 0;
      case 'V': std::printf("kpx-dl2ilda %s\n", KPX_VERSION); return 0;
      default: std::fputs(kHelp, stderr); return 2;
    }
  }
  // One operand is the output alone, three are the pair and the output. Two are refused, since
  // they would name only half a pair.
  const int operands = argc - optind;
  if (operands != 1 && operands != 3) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  // Paths as every program of the suite takes them: "c:/DEZOD/..." under the
  // data root, a Linux path as it is.
  std::string files[2];
  if (operands == 3) {
    // getopt_long has moved the operands behind the options, so they start at optind and the
    // output is the last argument, even when options were typed after it.
    files[0] = kpx::platform::NativePath(argv[optind]), files[1] = kpx::platform::NativePath(argv[optind + 1]);
  } else {
    files[0] = kpx::platform::NativePath(kpx::paths::GetFilePath(kpx::paths::kProjectionData));
    files[1] = kpx::platform::NativePath(kpx::paths::GetFilePath(kpx::paths::kProjectionText));
  }
  const std::string output = kpx::platform::NativePath(argv[argc - 1]);

  std::vector<kpx::ilda::GalvoPoint> points;
  // The order of files sets the order of points in the frame: projection first, then text. Both
  // are read in full before the output is touched, so an error in the second file also leaves an
  // existing output as it was.
  for (const std::string& file : files) {
    std::string error;
    const auto part = kpx::ilda::ReadDisplayListFile(file, error);
    if (!part) {
      std::fprintf(stderr, "kpx-dl2ilda: %s; nothing written\n", error.c_str());
      return 1;
    }
    points.insert(points.end(), part->begin(), part->end());
  }
  // The reader limits each file to 65535 points, but two files together can hold up to 131070. The
  // count in the ILDA header has only 16 bits, so the sum has to be checked here, before encoding.
  if (points.size() > static_cast<size_t>(kpx::ilda::kMaxFramePoints)) {
    std::fprintf(stderr, "kpx-dl2ilda: %zu points, more than one ILDA frame holds; nothing written\n",
                 points.size());
    return 1;
  }
  if (!WriteWhole(output, kpx::ilda::EncodeIlda(points, format, colour, "KPXJOB"))) {
    std::fprintf(stderr, "kpx-dl2ilda: %s cannot be written\n", output.c_str());
    return 1;
  }
  std::printf("%s: %zu points (format %d)\n", output.c_str(), points.size(), format);
  return 0;
}
