/*
 * Turns command files found in the diagnostic directory into calls on a ServiceConsole. A poll
 * lists the regular files ending in .diagcmd and runs them one by one: the first line is matched
 * against the keyword table, the text after it becomes the argument fields, and a chain of
 * comparisons picks the console call. Arguments reach the console as text in its ConsoleFields or
 * directly as call parameters, and ParseFields runs after each recognised keyword. A file that has
 * been run is renamed with .bak added, so the next poll no longer picks it up.
 */
#include "kpx/servicediag/remote_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

#include "kpx/paths/path_table.h"
#include "kpx/platform/fs.h"

namespace kpx::servicediag {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFirstLineChars = 253;
// The arguments a keyword takes fit in far less; a huge file is read no further.
constexpr std::size_t kArgumentChars = 4096;

std::string DiagDir() { return platform::NativePath(paths::GetFilePath(paths::kDiagDir)); }

bool EndsWithNoCase(std::string_view name, std::string_view tail) {
  // The sizes are unsigned, so for a name shorter than the tail the subtraction below would wrap
  // round.
  if (name.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - tail.size() + i])) !=
        std::tolower(static_cast<unsigned char>(tail[i])))
      return false;
  return true;
}

// Looks at the entry itself and does not follow links, so a symbolic link with a matching name is
// neither run nor deleted. A failed query yields another file type and so counts as not regular.
bool IsRegular(const fs::directory_entry& e) {
  std::error_code ec;
  return e.symlink_status(ec).type() == fs::file_type::regular;
}

// The white-space separated fields after line 1.
class Arguments {
 public:
  explicit Arguments(std::string text) : in_(std::move(text)) {}
  // The next field as a decimal integer; nothing when the file has no more
  // fields or the next one is no number (then no later field is read either).
  std::optional<int> Int() {
    std::string word;
    if (failed_ || !(in_ >> word)) return std::nullopt;
    // Skips one sign, so "-5" is checked at index 1, while a lone "-" has no character there and
    // is refused.
    const std::size_t digits = word[0] == '-' || word[0] == '+' ? 1 : 0;
    if (digits >= word.size() || !std::isdigit(static_cast<unsigned char>(word[digits]))) {
      failed_ = true;
      return std::nullopt;
    }
    return ParseInt(word);
  }
  std::optional<std::string> Word() {
    std::string word;
    if (failed_ || !(in_ >> word)) return std::nullopt;
    return word;
  }

 private:
  std::istringstream in_;
  // Set by Int() and obeyed by Word() too: after one bad number the remaining fields can't slip
  // into the wrong places.
  bool failed_ = false;
};

void Act(ServiceConsole& c, std::string_view keyword, Arguments& args) {
  ConsoleFields& f = c.fields();
  // A missing or bad number leaves the field's old text in place, and the action still runs with
  // it.
  auto value = [&](std::string& field) {
    if (auto v = args.Int()) field = std::to_string(*v);
  };
  if (keyword == "CENTERCROSS") {
    value(f.crossDelay);
    c.CrossWithoutStop();
  } else if (keyword == "DEBUGOUTPUT") {
    const auto v = args.Int();
    // Without a value the state the console holds is sent again.
    c.SendDebugState(v ? *v : c.DebugState());
  } else if (keyword == "DELAYSET") {
    value(f.allDelay);
    c.SetAll();
  } else if (keyword == "DELAYSETCAD") {
    value(f.cadDelay);
    c.SetCadPoint();
  } else if (keyword == "DELAYSETFILL") {
    value(f.fillDelay);
    c.SetFillPoint();
  } else if (keyword == "RESETDELAYS") {
    c.ResetDelays();
  } else if (keyword == "FIELDOFVIEW") {
    value(f.fovDelay);
    c.FieldOfViewWithoutStop();
  } else if (keyword == "INITIALIZE") {
    c.Initialize();
  } else if (keyword == "DIAGLINE") {
    c.DiagLine();
  } else if (keyword == "DIAGONAL") {
    c.MultiStep();
  } else if (keyword == "CHANGEFOCUSSPEED") {
    if (auto v = args.Int()) c.SetFocusStepIndex(*v);
  } else if (keyword == "CHECKFOCUSSWITCH") {
    c.RefreshFocusSwitches();
  } else if (keyword == "CENTERLASER") {
    c.CenterLaser();
  } else if (keyword == "CHANGELASERXSPEED") {
    if (auto v = args.Int()) c.SetXStepIndex(*v);
  } else if (keyword == "CHANGELASERYSPEED") {
    if (auto v = args.Int()) c.SetYStepIndex(*v);
  } else if (keyword == "DRIVELASER") {
    // The order is fixed by the file: horizontal first. With a single number only hor changes and
    // vert keeps its text.
    value(f.hor);
    value(f.vert);
    c.LaserPoint();
  } else if (keyword == "DOWN") {
    c.StepDown();
  } else if (keyword == "UP") {
    c.StepUp();
  } else if (keyword == "LEFT") {
    c.StepLeft();
  } else if (keyword == "RIGHT") {
    c.StepRight();
  } else if (keyword == "CONTINUE") {
    c.Continue();
  } else if (keyword == "LASEROFF") {
    c.LaserOff();
  } else if (keyword == "LASERON") {
    c.LaserOn();
  } else if (keyword == "PAUSE") {
    c.Pause();
  } else if (keyword == "RESETEC") {
    c.ResetEc();
  } else if (keyword == "SLOWMOTIONOFF") {
    c.SlowMotionOff();
  } else if (keyword == "SLOWMOTIONON") {
    value(f.slowMotionSpeed);
    c.SlowMotionOn();
  } else if (keyword == "TEXTON") {
    c.Text(true);
  } else if (keyword == "TEXTOFF") {
    c.Text(false);
  } else if (keyword == "USEDEFAULTPATHNAME") {
    c.DefaultList();
  } else if (keyword == "USEPATHNAMEFORDISPLAYLIST") {
    // The path ends at the first white space. Without one, the list path already held is loaded.
    if (auto w = args.Word()) f.listPath = *w;
    c.LoadListFile();
  } else if (keyword == "WRITEDISPLIST") {
    c.SmallSteps();
  } else if (keyword == "ZEROREGS") {
    c.ZeroPorts();
  } else if (keyword == "ZOOMOFF") {
    c.ZoomOff();
  } else if (keyword == "ZOOMON") {
    value(f.zoomRatio);
    c.ZoomOn();
  }
  // Every other keyword is known and does nothing.
  c.ParseFields();
}

}  // namespace

// The last table entry that begins the line wins, so where one keyword begins another, as DELAYSET
// does DELAYSETCAD, the longer must come later in the table. Case matters, and whatever follows
// the keyword on the line is ignored. The result points into the table, not into the line, and is
// empty when nothing matches.
std::string_view LookUpKeyword(std::string_view line) {
  std::string_view found;
  for (std::string_view k : kRemoteKeywords)
    if (line.substr(0, k.size()) == k) found = k;
  return found;
}

void DeleteLeftoverCommandFiles() {
  std::error_code ec;
  // If the directory can't be opened, the error goes to ec and the loop has no entries.
  for (const auto& e : fs::directory_iterator(DiagDir(), ec)) {
    const std::string name = e.path().filename().string();
    if (!IsRegular(e)) continue;
    if (EndsWithNoCase(name, ".diagcmd") || EndsWithNoCase(name, ".diagrsp") || EndsWithNoCase(name, ".diagtmp") ||
        EndsWithNoCase(name, "diag.bak"))
      fs::remove(e.path(), ec);
  }
}

// The order is whatever the directory iteration gives, so commands in separate files can't rely on
// running in sequence.
std::vector<std::string> PendingCommandFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DiagDir(), ec))
    if (IsRegular(e) && EndsWithNoCase(e.path().filename().string(), ".diagcmd")) files.push_back(e.path().string());
  return files;
}

void RunCommandFile(ServiceConsole& console, const std::string& path) {
  std::error_code ec;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fs::remove(path, ec);
    return;
  }
  std::string line(kFirstLineChars, '\0');
  // The count includes the terminating null: up to 253 characters are stored, and the null may
  // land on the string's own terminator.
  in.getline(line.data(), static_cast<std::streamsize>(line.size() + 1));
  // gcount also counts the newline taken, so "UP\n" leaves "UP" plus a null character. The prefix
  // match in LookUpKeyword tolerates that tail.
  line.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  if (in.fail() && !in.eof()) {
    // A first line longer than its limit: the rest of it is no argument.
    in.clear();
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  const std::string_view keyword = LookUpKeyword(line);

  const std::string temporary = fs::path(path).replace_extension(".diagtmp").string();
  {
    // The file is created empty and closed at the end of the block. If it can't be created, the
    // command is not carried out.
    std::ofstream tmp(temporary, std::ios::binary | std::ios::trunc);
    if (!tmp) {
      fs::remove(temporary, ec);
      return;
    }
  }
  std::string rest(kArgumentChars, '\0');
  in.read(rest.data(), static_cast<std::streamsize>(rest.size()));
  // A short read is normal here; gcount gives what really arrived, which is 0 when the file ends
  // with its first line.
  rest.resize(static_cast<std::size_t>(in.gcount()));
  Arguments args(std::move(rest));
  if (!keyword.empty()) Act(console, keyword, args);
}

int PollCommandFiles(ServiceConsole& console) {
  // The list is complete before any file is renamed, so the renaming can't disturb the directory
  // walk.
  const std::vector<std::string> files = PendingCommandFiles();
  std::error_code ec;
  for (const std::string& path : files) {
    const std::string backup = path + ".bak";
    fs::remove(fs::path(path).replace_extension(".diagtmp"), ec);
    fs::remove(fs::path(path).replace_extension(".diagrsp"), ec);
    RunCommandFile(console, path);
    fs::remove(backup, ec);
    // RunCommandFile has closed its stream by now, which matters on platforms that refuse to
    // rename an open file. If it removed an unreadable file, the rename merely fails into ec.
    fs::rename(path, backup, ec);
  }
  // Counts the files found, including those with an unknown keyword or that could not be opened.
  return static_cast<int>(files.size());
}

}  // namespace kpx::servicediag
