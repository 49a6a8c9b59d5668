// kpxcmd: sends one command to LumenarLaser through the command directory
// and prints the response.

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "answer_report.h"
#include "command_help.h"
#include "kpx/paths/path_table.h"
#include "kpx/protocol/client.h"
#include "kpx/platform/fs.h"
#include "kpx/platform/system.h"
#include "kpx/protocol/command_table.h"
#include "kpx/protocol/file_names.h"

namespace {

// Scripts depend on these numbers, and kHelp spells them out: change both together. Every value is
// zero or more, because ParseOptions uses -1 for "carry on".
enum ExitStatus {
  kExitSuccess = 0,
  kExitResultNonZero = 1,
  kExitRefused = 2,
  kExitTimeOut = 3,
  kExitUsage = 4,
  kExitFileError = 5,
  kExitNoServer = 6,
};

constexpr const char* kDefaultClient = "KPXCMD";
constexpr double kDefaultTimeoutSeconds = 60.0;

constexpr const char* kHelp =
    "Usage: kpxcmd [options] COMMAND [ARGUMENT_LINE...]\n"
    "       kpxcmd [options] COMMAND -      (argument lines from standard input)\n"
    "       kpxcmd --list | --explain COMMAND\n"
    "\n"
    "Sends COMMAND to LumenarLaser: writes NAME.kpxcmd into the command directory\n"
    "(under a temporary name first, then renamed, so the server never reads half a\n"
    "file) with one argument line per ARGUMENT_LINE and the closing \"EOD\" line,\n"
    "waits for NAME.kpxrsp, prints it and removes it. Quiet commands\n"
    "(GALVO_MOVE_ABS_NORESP, GALVO_MOVE_REL, FEATURE_SCAN_CHANGE_SIZE_REL,\n"
    "FEATURE_SCAN_CURSOR_MOVE_REL, MOVE_TO_XYZ, DO_SCAN_BOX_XYZ) get no response;\n"
    "kpxcmd returns as soon as the file is in place.\n"
    "\n"
    "Options:\n"
    "  -d, --dir DIR        command directory (default: the data directory,\n"
    "                       $KPX_ROOT/c/DEZOD/Data/)\n"
    "  -n, --name NAME      client name, the file's base name (default KPXCMD);\n"
    "                       NAME.SUFFIX sends as client NAME\n"
    "  -t, --timeout SEC    seconds to wait for the response (default 60)\n"
    "  -q, --quiet          do not print the response\n"
    "  -l, --list           the commands by family, with what each does\n"
    "  -e, --explain CMD    CMD's reference entry: argument lines, answers, result codes\n"
    "  -h, --help           this text\n"
    "      --version        kpxcmd's version\n"
    "\n"
    "Response lines: the command, the refusal flag (1: another client owns the\n"
    "projector), the result code, then the body. On stderr kpxcmd warns before\n"
    "sending when the argument lines do not fit what the command reads (their count\n"
    "or their fields), and explains a non-zero result: its meaning for the command,\n"
    "or for a name it does not know (result 5) the nearest command name.\n"
    "\n"
    "Exit status:\n"
    "  0  performed, result code 0 (or a quiet command was sent; SYSTEM_TAKEOWN\n"
    "     answers with the value it was sent)\n"
    "  1  performed with a non-zero result code (for ALIGN_CALC_INITIAL and\n"
    "     ALIGN_CALC_EXTENDED: the result on the body's first line)\n"
    "  2  refused: another client owns the projector\n"
    "  3  time-out: no response in time (a command not yet picked up is withdrawn)\n"
    "  4  usage error\n"
    "  5  file error: the command file could not be written, or one is still\n"
    "     waiting under the same name\n"
    "  6  no server is running for this data root (without --dir); nothing sent\n";

// Filled by ParseOptions and only read afterwards. The command stays as it was typed; code that
// compares it with known names takes an upper-case copy.
struct Options {
  std::string dir;
  std::string name = kDefaultClient;
  double timeoutSeconds = kDefaultTimeoutSeconds;
  bool print = true;
  bool defaultDir = false;  // the data root's own command directory
  std::string command;
  std::vector<std::string> argLines;
};

// Returns the status as well as printing, so that a caller can report and leave in one statement.
int Usage(const char* message) {
  std::fprintf(stderr, "kpxcmd: %s\nTry 'kpxcmd --help'.\n", message);
  return kExitUsage;
}

// Empty lines are kept as empty argument lines, and a last line without a line feed still counts.
// Empty input gives no argument lines at all.
std::vector<std::string> ReadLines(std::istream& in) {
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Returns -1 when the options are fine, else the exit status.
int ParseOptions(int argc, char** argv, Options& o) {
  static const option kLong[] = {{"dir", required_argument, nullptr, 'd'},
                                 {"name", required_argument, nullptr, 'n'},
                                 {"timeout", required_argument, nullptr, 't'},
                                 {"quiet", no_argument, nullptr, 'q'},
                                 {"list", no_argument, nullptr, 'l'},
                                 {"explain", required_argument, nullptr, 'e'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  int c = 0;
  // The leading "+" stops the parsing at the first word that is not an option. Without it,
  // getopt_long would look for options behind COMMAND too, and an argument line such as -5 would
  // be taken for one.
  while ((c = getopt_long(argc, argv, "+d:n:t:qle:h", kLong, nullptr)) != -1) {
    switch (c) {
      case 'd': o.dir = optarg; break;
      case 'n': o.name = optarg; break;
      case 't': {
        char* end = nullptr;
        o.timeoutSeconds = std::strtod(optarg, &end);
        // Three ways to fail: no number at all (end has not moved), text after the number ("5s"),
        // and a negative value. The negated comparison also turns away NaN, which "< 0" would let
        // through. Infinity passes and is capped in main.
        if (end == optarg || *end != '\0' || !(o.timeoutSeconds >= 0)) {
          return Usage("the time-out must be a number of seconds");
        }
        break;
      }
      case 'q': o.print = false; break;
      // Listing, explaining, help and version act as soon as they are met: options after them are
      // not read, and no COMMAND is needed.
      case 'l': kpx::kpxcmd::ListCommands(stdout); return kExitSuccess;
      case 'e':
        return kpx::kpxcmd::ExplainCommand(optarg, stdout, stderr) ? kExitSuccess : kExitUsage;
      case 'h':
        std::fputs(kHelp, stdout);
        std::fputs(kpx::kpxcmd::kResultCodesHelp, stdout);
        return kExitSuccess;
      case 'V': std::puts("kpxcmd " KPX_VERSION); return kExitSuccess;
      default: return Usage("unknown option");
    }
  }
  if (optind >= argc) return Usage("no command given");
  o.command = argv[optind++];
  for (; optind < argc; ++optind) o.argLines.emplace_back(argv[optind]);
  // Only a single "-" means standard input. Among several argument lines a "-" is sent as it
  // stands.
  if (o.argLines.size() == 1 && o.argLines[0] == "-") o.argLines = ReadLines(std::cin);
  if (!kpx::protocol::ValidClientName(o.name)) {
    return Usage("the client name must be a plain file name (no '/' or '\\')");
  }
  // Must be noted before the next line fills dir in, since afterwards a default directory looks
  // like one given with --dir. main checks for a running server only in the default case.
  o.defaultDir = o.dir.empty();
  if (o.defaultDir) o.dir = kpx::paths::GetFilePath(kpx::paths::kDataDir);
  return -1;
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The order of the tests matters. A refused answer carries an earlier command's result code, so
// the flag is looked at before any result. SYSTEM_TAKEOWN comes next: sent with 1 it answers 1,
// which would otherwise count as a failure.
int ExitStatusOf(const kpx::protocol::Response& r, const std::string& command) {
  if (!r.wellFormed) return kExitFileError;
  if (r.refusalFlag != 0) return kExitRefused;
  if (kpx::kpxcmd::ResultEchoesRequest(UpperCase(command))) return kExitSuccess;
  return kpx::kpxcmd::CommandResult(r, UpperCase(command)) == 0 ? kExitSuccess : kExitResultNonZero;
}

// The reason of a failure is often only in the server's log.
void ShowServerLog(const Options& o) {
  // Derived from the command directory in use, so with --dir the log is looked for there and not
  // in the default data directory.
  const std::string logPath = kpx::kpxcmd::LogPathFor(o.dir);
  const std::string report = kpx::kpxcmd::FormatCommandLogLines(
      kpx::kpxcmd::ReadCommandLogLines(logPath, UpperCase(o.command)), logPath);
  if (!report.empty()) std::fprintf(stderr, "kpxcmd: %s", report.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Status 0 ends the program too: it means that help, a list or the like has been printed and
  // there is nothing to send.
  if (int status = ParseOptions(argc, argv, o); status >= 0) return status;
  // Sent all the same: the protocol lets a handler ignore what it does not read.
  kpx::kpxcmd::WarnArgumentLines(o.command, o.argLines, stderr);

  // Nobody would pick the file up: say so now instead of after the time-out.
  if (o.defaultDir && !kpx::platform::NamedMutexTaken(kpx::protocol::kServerInstanceMutex)) {
    std::fprintf(stderr,
                 "kpxcmd: no LumenarLaser is running for KPX_ROOT=%s\n"
                 "Start it with ./run, or set KPX_ROOT to the data root of the running server.\n",
                 kpx::platform::DataRoot().c_str());
    return kExitNoServer;
  }

  kpx::protocol::CommandClient client(o.dir, o.name);
  // Each status but kSent leaves main here, so everything below can rely on the command file
  // having been put in place.
  switch (client.Send(kpx::protocol::CommandFileText(o.command, o.argLines))) {
    case kpx::protocol::SendStatus::kSent: break;
    case kpx::protocol::SendStatus::kBadName: return Usage("bad client name");
    case kpx::protocol::SendStatus::kAlreadyWaiting:
      std::fprintf(stderr, "kpxcmd: %s is still waiting for the server\n",
                   client.commandPath().c_str());
      return kExitFileError;
    case kpx::protocol::SendStatus::kWriteFailed:
      std::fprintf(stderr, "kpxcmd: cannot write %s\n", client.commandPath().c_str());
      return kExitFileError;
  }
  // Has to come before Await: no response ever arrives for these commands, and waiting would use
  // up the whole time-out and then report a failure.
  if (kpx::protocol::IsQuietCommand(kpx::protocol::LookUpCommand(UpperCase(o.command)))) {
    return kExitSuccess;
  }

  // Seconds become milliseconds: 60 gives 60000. The cap of 4.0e9 keeps the value below the
  // uint32_t limit of 4294967295, because converting a larger double, or infinity, is undefined.
  // It amounts to about 46 days.
  auto response = client.Await(static_cast<uint32_t>(std::min(o.timeoutSeconds * 1000.0, 4.0e9)));
  if (!response) {
    // A command file still waiting is taken back, so that a server started later does not run it
    // unexpectedly. If it is gone, or Withdraw does not succeed, the command may have run or may
    // still be running, and the message names the response instead. The exit status is the same
    // for both.
    if (client.CommandWaiting() && client.Withdraw()) {
      std::fprintf(stderr, "kpxcmd: time-out: the server did not pick up %s; withdrawn\n",
                   client.commandPath().c_str());
    } else {
      std::fprintf(stderr, "kpxcmd: time-out waiting for %s\n", client.responsePath().c_str());
    }
    return kExitTimeOut;
  }
  // Written by length, so the bytes reach standard output unchanged. --quiet silences only this;
  // the explanations on stderr still appear.
  if (o.print) std::fwrite(response->text.data(), 1, response->text.size(), stdout);
  // The flag counts only in a well-formed response. An ill-formed one goes on to ExitStatusOf,
  // which makes it a file error.
  if (response->wellFormed && response->refusalFlag != 0) {
    std::fprintf(stderr, "kpxcmd: %s\n", kpx::kpxcmd::ExplainRefusal(*response, o.command, o.name).c_str());
    return kExitRefused;
  }
  const std::string hint = kpx::protocol::ExplainResponse(*response, o.command);
  if (!hint.empty()) std::fprintf(stderr, "kpxcmd: %s\n", hint.c_str());
  // The log is searched only for a command that ran and failed. A result of 5, for example, gives
  // the hint if there is one, then the log lines, then exit status 1; an ill-formed response gives
  // 5 without a look at the log.
  if (ExitStatusOf(*response, o.command) == kExitResultNonZero) ShowServerLog(o);
  return ExitStatusOf(*response, o.command);
}
