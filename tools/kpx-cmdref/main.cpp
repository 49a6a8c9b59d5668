// kpx-cmdref: writes docs/commands.md from the command reference compiled
// into the protocol library and the recorded examples, or checks that the
// committed file is what they give; or writes the reference as JSON.

#include <getopt.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "command_doc.h"
#include "command_json.h"

namespace {

constexpr const char* kHelp =
    "Usage: kpx-cmdref [--examples FILE] [-o OUTPUT | --check FILE]\n"
    "       kpx-cmdref --json [-o OUTPUT]\n"
    "\n"
    "Writes the command reference as Markdown (docs/commands.md) to standard\n"
    "output or OUTPUT, with the examples of FILE (docs/command_examples.txt, as\n"
    "scripts/make_command_examples.sh records them). With --check, compares FILE\n"
    "with what it would write instead. With --json, writes every entry as JSON\n"
    "instead (the fields of the table and the entry's text), from which the Python\n"
    "client's typed methods are generated.\n"
    "  -h, --help   this text\n"
    "  --version    kpx-cmdref's version\n"
    "\n"
    "Exit status: 0 written (or FILE is current), 1 FILE differs or a file could\n"
    "not be read or written, 2 usage.\n";

// A file that cannot be opened gives false and leaves text as it was. Binary mode keeps the bytes
// unchanged, which Check needs for its exact comparison.
bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// The first line where the two texts part, counted from 1.
int FirstDifferentLine(const std::string& a, const std::string& b) {
  int line = 1;
  // Adds one for each line feed in the common beginning: "x\ny" and "x\nz" part at index 2, after
  // one line feed, so the answer is 2. If one text is the beginning of the other, the loop stops
  // where the shorter one ends.
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) line += a[i] == '\n';
  return line;
}

// Returns the exit status for main: 0 only if the file equals the document byte for byte. It never
// writes to the file.
int Check(const std::string& path, const std::string& document) {
  std::string committed;
  if (!ReadWhole(path, committed)) {
    std::fprintf(stderr, "kpx-cmdref: cannot read %s\n", path.c_str());
    return 1;
  }
  if (committed == document) return 0;
  std::fprintf(stderr,
               "kpx-cmdref: %s is not what the command reference gives (first difference on line "
               "%d); write it anew with kpx-cmdref --examples docs/command_examples.txt -o %s\n",
               path.c_str(), FirstDifferentLine(committed, document), path.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  static const option kLong[] = {{"examples", required_argument, nullptr, 'e'},
                                 {"check", required_argument, nullptr, 'c'},
                                 {"json", no_argument, nullptr, 'j'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  std::string examplesPath, output, check;
  bool json = false;
  // Only -o and -h exist as short options. The letters e, c, j and V are just the values that tell
  // the long options apart in the switch, so -e on the command line ends in default with status 2.
  for (int c; (c = getopt_long(argc, argv, "o:h", kLong, nullptr)) != -1;) {
    switch (c) {
      case 'e': examplesPath = optarg; break;
      case 'o': output = optarg; break;
      case 'c': check = optarg; break;
      case 'j': json = true; break;
      case 'h': std::fputs(kHelp, stdout); return 0;
      case 'V': std::puts("kpx-cmdref " KPX_VERSION); return 0;
      default: std::fputs(kHelp, stderr); return 2;
    }
  }
  // An empty string stands for an option not given. Left-over operands are refused, and --check
  // goes with neither -o nor --json.
  if (optind != argc || (!output.empty() && !check.empty()) || (json && !check.empty())) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  std::string examplesText;
  // Without --examples the text stays empty, and each entry of the Markdown then says that no
  // example is recorded. The file is read before the format is chosen, so an unreadable one ends
  // the run with 1 under --json too.
  if (!examplesPath.empty() && !ReadWhole(examplesPath, examplesText)) {
    std::fprintf(stderr, "kpx-cmdref: cannot read %s\n", examplesPath.c_str());
    return 1;
  }
  const std::string document = json ? kpx::cmdref::CommandJson()
                                    : kpx::cmdref::CommandDocument(kpx::cmdref::ParseExamples(examplesText));
  if (!check.empty()) return Check(check, document);
  if (output.empty()) {
    std::fwrite(document.data(), 1, document.size(), stdout);
    return 0;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << document;
  // The stream buffers, so a write error may show only at the flush. A failed open also ends here,
  // since it leaves the stream in a failed state.
  if (!out.flush()) {
    std::fprintf(stderr, "kpx-cmdref: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
