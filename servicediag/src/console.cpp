/*
 * Carries out the operations behind the service window on one projector head. An operation parses
 * the text fields into numbers, talks to the controller, ports or focus motor, and leaves its
 * results in the fields and displays for the window to copy back. Multi-part controller exchanges
 * hold a Head::Session so that nothing else gets between a data word and its command. Loading a
 * list file fills the list that the CAD point and point stepping methods steer through. The DAC
 * test and the firmware transfer run on threads of their own, and share their state through
 * atomics and a mutex.
 */
#include "kpx/servicediag/console.h"

#include <crypt.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kpx/config/settings.h"
#include "kpx/paths/path_table.h"
#include "kpx/platform/clock.h"
#include "kpx/platform/fs.h"
#include "kpx/platform/ini.h"
#include "kpx/scan/galvo_lag.h"
#include "kpx/scan/target_picture.h"
#include "kpx/scan/target_scan.h"

namespace kpx::servicediag {

namespace {

// Takes plain numbers and characters only, since the arguments go straight to snprintf; a
// std::string would have to be passed as c_str().
template <typename... Args>
std::string Format(const char* format, Args... args) {
  // Longer results are cut to 255 characters, not overrun.
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// unique_ptr does not call its deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Holds a position inside the 16-bit galvo range: -150 becomes 0 and 65650 becomes 65535. A bare
// cast would wrap them to the opposite side of the field.
uint16_t Clamp16(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }

// The diagonal the line patterns draw, out and back.
constexpr int kDiagStartX = 50203, kDiagStartY = 14542;
constexpr int kDiagEndX = 15292, kDiagEndY = 51029;
constexpr uint16_t kMarkDwell = 63;
constexpr uint16_t kLineDwell = 1;
constexpr uint16_t kFarEndDwell = 75;
constexpr uint16_t kSlowDwell = 5;
constexpr int kSlowPointsEachWay = 48;

// Opening mark, n points out, the far end, n points back, closing mark: 2n + 3.
ConsoleList Diagonal(int n, bool slowPoints) {
  // n must be above 0, since the points are found by dividing by it. With n = 100, point 1 is at x
  // = 50203 - 349.11, rounded to 49854, and y = 14542 + 364.87, rounded to 14907.
  ConsoleList list;
  auto at = [](int i, int count) {
    const double t = static_cast<double>(i) / count;
    return ListRecord{static_cast<uint16_t>(std::lround(kDiagStartX + t * (kDiagEndX - kDiagStartX))),
                      static_cast<uint16_t>(std::lround(kDiagStartY + t * (kDiagEndY - kDiagStartY))), 1,
                      kLineDwell};
  };
  // A slow point every n / 48 points each way: where the eye sees the steps.
  auto slow = [&](int i) {
    // The integer division spreads 48 indexes over 0 to n - 1. For n = 442 they begin 0, 9, 18,
    // 27, 36, 46. They are all different as long as n is at least 48.
    if (!slowPoints) return false;
    for (int k = 0; k < kSlowPointsEachWay; ++k)
      if (i == k * n / kSlowPointsEachWay) return true;
    return false;
  };
  // The marks have the laser word 0, while the points between them have 1.
  list.records.push_back({kDiagStartX, kDiagStartY, 0, kMarkDwell});
  // Point 0 lies on the opening mark and the last one is n - 1, so the far end is not drawn twice.
  for (int i = 0; i < n; ++i) {
    ListRecord r = at(i, n);
    if (slow(i)) r.dwell = kSlowDwell;
    list.records.push_back(r);
  }
  list.records.push_back({kDiagEndX, kDiagEndY, 1, kFarEndDwell});
  // Runs the outward points backwards, from n - 1 to 0, with the same slow points, so both ways
  // show their steps at the same places.
  for (int i = 0; i < n; ++i) {
    ListRecord r = at(n - 1 - i, n);
    if (slow(n - 1 - i)) r.dwell = kSlowDwell;
    list.records.push_back(r);
  }
  list.records.push_back({kDiagStartX, kDiagStartY, 0, kMarkDwell});
  // The first header word is the record count. It is taken after the closing mark has been added,
  // so it is 2n + 3, for example 153 for n = 75.
  list.header = {static_cast<uint16_t>(list.records.size()), 10, 0, 0, 0};
  return list;
}

}  // namespace

// The form in which a list goes to the controller: the header words, then x, y, laser and dwell of
// each record in turn. A list of 88 records adds 352 words to the header.
std::vector<uint16_t> ConsoleList::Words() const {
  std::vector<uint16_t> words(header.begin(), header.end());
  words.reserve(words.size() + records.size() * 4);
  for (const ListRecord& r : records) words.insert(words.end(), {r.x, r.y, r.laser, r.dwell});
  return words;
}

// Two spots 655 galvo steps apart on both axes, each repeated 44 times so that the beam rests
// there before it jumps.
ConsoleList SmallStepsPattern() {
  ConsoleList list;
  for (int i = 0; i < 44; ++i) list.records.push_back({32440, 32440, 1, 63});
  for (int i = 0; i < 44; ++i) list.records.push_back({33095, 33095, 1, 63});
  list.header = {static_cast<uint16_t>(list.records.size()), 10, 0, 0, 0};
  return list;
}

// Compact types get more points for the same diagonal, and so smaller steps between them: 203
// records against 153.
ConsoleList DiagonalLinePattern(int systemType) { return Diagonal(IsCompactType(systemType) ? 100 : 75, false); }

// The same diagonal with many more points and the slow ones among them: 1369 records for compact
// types, 887 for the others.
ConsoleList MultiStepPattern(int systemType) { return Diagonal(IsCompactType(systemType) ? 683 : 442, true); }

// Reads as much of a decimal number as there is and never fails: empty text or text without a
// leading number gives 0, " 42abc" gives 42. Callers thus treat an empty field as 0.
int ParseInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Pinned one above INT_MAX so that more digits cannot overflow the long long, while
    // "-2147483648" still comes out as INT_MIN. The final clamp brings the positive case down to
    // INT_MAX.
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;  // saturate, as strtol does
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Gives 0.0 for text that does not start with a number. The copy supplies the terminating null
// that a string_view need not have.
double ParseReal(std::string_view text) { return std::atof(std::string(text).c_str()); }

// Decides the opening delays and which variant of the line patterns is used.
bool IsCompactType(int systemType) { return systemType == 2 || systemType == 4 || systemType == 5; }

// The number after the first three characters of the setting: "KPX4" gives 4. A missing or shorter
// entry gives 0, which counts as not compact. It is read from the file at each call, so a changed
// setting takes effect without a restart.
int ReadSystemType() {
  const std::string text =
      platform::ReadProfileString("KPX_SYS_PARM", "SystemType", "", paths::GetFilePath(paths::kKpxSysIni));
  return text.size() > 3 ? ParseInt(std::string_view(text).substr(3)) : 0;
}

// Reads six numbers in a fixed order and stops at the first that is missing. What was read up to
// then is kept and the rest stay at the defaults of LaserDetails, so a missing or short file is no
// error.
LaserDetails ReadLaserDetails(std::string_view path) {
  LaserDetails details;
  File f(platform::OpenFile(path, "r"));
  if (!f) return details;
  double unused1 = 0, unused2 = 0, zoom = 0;
  int cad = 0, speed = 0, fill = 0;
  // These two values only have to be passed over to reach the CAD dwell.
  if (std::fscanf(f.get(), "%lf", &unused1) != 1 || std::fscanf(f.get(), "%lf", &unused2) != 1) return details;
  if (std::fscanf(f.get(), "%d", &cad) != 1) return details;
  details.cadDwell = cad;
  if (std::fscanf(f.get(), "%d", &speed) != 1) return details;
  details.slowMotionSpeed = speed;
  if (std::fscanf(f.get(), "%lf", &zoom) != 1) return details;
  // The file has the ratio as a real number and the console works in tenths: 6.4 becomes 64.
  details.zoomRatio = static_cast<int>(std::lround(zoom * 10.0));
  if (std::fscanf(f.get(), "%d", &fill) != 1) return details;
  details.fillDwell = fill;
  return details;
}

ServiceConsole::ServiceConsole(hw::Head& head, MessageSink messages)
    : head_(head), messages_(std::move(messages)) {
  // The patterns are built once and kept, since a download in all-delay mode changes their dwells
  // for good. Index 0 is the variant for the other types and index 1 the one for compact types, as
  // MultiStep and DiagLine pick them.
  smallSteps_ = SmallStepsPattern();
  diagLine_[0] = DiagonalLinePattern(1);
  diagLine_[1] = DiagonalLinePattern(2);
  multiStep_[0] = MultiStepPattern(1);
  multiStep_[1] = MultiStepPattern(2);
}

// Destroying a std::thread that has not been joined ends the program, so both are told to stop and
// then waited for. The DAC walk looks at its flag before each position and the transfer before
// each word.
ServiceConsole::~ServiceConsole() {
  dacStop_ = true;
  if (dacThread_.joinable()) dacThread_.join();
  upgradeStop_ = true;
  if (upgradeThread_.joinable()) upgradeThread_.join();
}

// The last text is kept even when no sink was given. The sink is called on the thread that runs
// the operation, so it must not assume that it is the window's.
void ServiceConsole::Message(const std::string& text) {
  lastMessage_ = text;
  if (messages_) messages_(text);
}

// Sets the ports and all fields to their opening state. The laser details are read before the
// fields that show them, and the closing ParseFields brings the numbers in line with the text.
void ServiceConsole::Start() {
  allFlag_ = cadFlag_ = fillFlag_ = false;
  head_.ports().InitPorts();
  details_ = ReadLaserDetails();
  const int delay = IsCompactType(ReadSystemType()) ? 250 : 450;
  fields_.crossDelay = fields_.fovDelay = std::to_string(delay);
  fields_.zoomRatio = std::to_string(details_.zoomRatio);
  fields_.slowMotionSpeed = std::to_string(details_.slowMotionSpeed);
  fields_.allDelay = "100";
  fields_.cadDelay = std::to_string(details_.cadDwell);
  fields_.fillDelay = std::to_string(details_.fillDwell);
  fields_.xStep = fields_.yStep = std::to_string(kGalvoSteps[kGalvoStepStart]);
  fields_.hor = fields_.vert = "";
  fields_.focusStepCount = std::to_string(kFocusSteps[0]);
  fields_.focusMoveTo = "150";
  fields_.cadIndex = "";
  fields_.listPath = "";
  fields_.scanRatio = fields_.searchRatio = "1.0";
  displays_.version.clear();
  ParseFields();
}

// Turns the number fields into values_. Operations that use these numbers call it first, and
// methods that rewrite a field call it last, so text and numbers agree. The scan ratios and port
// bytes are parsed where they are used.
void ServiceConsole::ParseFields() {
  ConsoleValues& v = values_;
  const ConsoleFields& f = fields_;
  v.cadIndex = ParseInt(f.cadIndex);
  v.allDelay = ParseInt(f.allDelay);
  v.cadDelay = ParseInt(f.cadDelay);
  v.crossDelay = ParseInt(f.crossDelay);
  v.fovDelay = ParseInt(f.fovDelay);
  v.fillDelay = ParseInt(f.fillDelay);
  v.xStep = ParseInt(f.xStep);
  v.yStep = ParseInt(f.yStep);
  v.focusStepCount = ParseInt(f.focusStepCount);
  v.focusMoveTo = ParseInt(f.focusMoveTo);
  v.hor = ParseInt(f.hor);
  v.vert = ParseInt(f.vert);
  v.slowMotionSpeed = ParseInt(f.slowMotionSpeed);
  v.zoomRatio = ParseInt(f.zoomRatio);
}

// The regular refresh of the displays that follow the hardware. It uses no session of its own
// across the reads.
void ServiceConsole::Tick() {
  ParseFields();
  hw::Ports& ports = head_.ports();
  uint8_t bytes[6];
  for (uint32_t p = 0; p < 6; ++p) bytes[p] = ports.ReadPortByte(p);
  displays_.retro = (bytes[hw::kPortFocusCtl] & (1u << hw::kBitHit)) ? "YES" : "NO";
  RefreshFocusSwitches();
}

// --- controller ---

void ServiceConsole::GetEmbeddedVersion() {
  // Shown as major.minor, for example 16.1.
  const hw::EcVersion v = head_.controller().ReadEcVersion();
  displays_.version = Format("%d.%d", v.major, v.minor);
}

void ServiceConsole::Initialize() { head_.controller().AcknowledgeEcPowerUp(); }

void ServiceConsole::ResetEc() { head_.controller().EndEcSession(); }

void ServiceConsole::CenterCross() {
  // The order matters: the drawing is stopped, the delay is put out as the data word, and only
  // then comes the command that uses it. The session covers all three so that no other thread can
  // replace the data word in between.
  ParseFields();
  hw::Head::Session hold(head_);
  hw::Controller& ec = head_.controller();
  ec.SendEcCommand(hw::kEcStop);
  ec.WriteEcData(static_cast<uint16_t>(values_.crossDelay));
  ec.SendEcCommand(hw::kEcCross);
}

void ServiceConsole::FieldOfView() {
  ParseFields();
  hw::Head::Session hold(head_);
  hw::Controller& ec = head_.controller();
  ec.SendEcCommand(hw::kEcStop);
  ec.WriteEcData(static_cast<uint16_t>(values_.fovDelay));
  ec.SendEcCommand(hw::kEcFieldOfView);
}

// A single command without a data word, so there is no sequence to protect with a session.
void ServiceConsole::Pause() { head_.controller().SendEcCommand(hw::kEcStop); }
void ServiceConsole::Continue() { head_.controller().SendEcCommand(hw::kEcResume); }

// The ratio goes out as the field has it, in tenths. ZoomOff sends the same command with 0, so the
// data word alone decides between on and off.
void ServiceConsole::ZoomOn() {
  ParseFields();
  hw::Head::Session hold(head_);
  head_.controller().WriteEcData(static_cast<uint16_t>(values_.zoomRatio));
  head_.controller().SendEcCommand(hw::kEcZoom);
}

void ServiceConsole::ZoomOff() {
  hw::Head::Session hold(head_);
  head_.controller().WriteEcData(0);
  head_.controller().SendEcCommand(hw::kEcZoom);
}

void ServiceConsole::SlowMotionOn() {
  ParseFields();
  hw::Head::Session hold(head_);
  head_.controller().WriteEcData(static_cast<uint16_t>(values_.slowMotionSpeed));
  head_.controller().SendEcCommand(hw::kEcSlowMotionOn);
}

void ServiceConsole::SlowMotionOff() { head_.controller().SendEcCommand(hw::kEcSlowMotionOff); }

void ServiceConsole::LaserOn() { head_.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true); }
void ServiceConsole::LaserOff() { head_.ports().SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, false); }

// Sends the state that is due, then flips it for the next press. The caption names what that next
// press does: after sending 1 it reads "Debug Output Off". The session ends before the display is
// touched.
void ServiceConsole::DebugToggle() {
  {
    hw::Head::Session hold(head_);
    head_.controller().WriteEcData(static_cast<uint16_t>(debugState_));
    head_.controller().SendEcCommand(hw::kEcDebug);
  }
  displays_.debugCaption = debugState_ == 1 ? "Debug Output Off" : "Debug Output On";
  debugState_ = debugState_ == 1 ? 0 : 1;
}

// --- delay modes ---

void ServiceConsole::ResetDelays() {
  // Goes back to the dwells of the laser details. The check boxes are cleared with the flags,
  // since the flags, not the boxes, decide what a download does.
  allFlag_ = cadFlag_ = fillFlag_ = false;
  displays_.allCheck = displays_.cadCheck = displays_.fillCheck = false;
  fields_.allDelay = "0";
  fields_.cadDelay = std::to_string(details_.cadDwell);
  fields_.fillDelay = std::to_string(details_.fillDwell);
  ParseFields();
}

// Changes the boxes but leaves the CAD and fill flags as they are. If one of them was set before,
// LoadListFile finds a conflict until ResetDelays clears all three.
void ServiceConsole::SetAll() {
  allFlag_ = true;
  displays_.allCheck = true;
  displays_.cadCheck = displays_.fillCheck = false;
}

// The all flag survives although its box goes out, so pressing Set All and then this button makes
// the next list load report a conflict. CAD and fill may be set together.
void ServiceConsole::SetCadPoint() {
  cadFlag_ = true;
  displays_.allCheck = false;
  displays_.cadCheck = true;
}

void ServiceConsole::SetFillPoint() {
  fillFlag_ = true;
  displays_.allCheck = false;
  displays_.fillCheck = true;
}

// --- downloads ---

void ServiceConsole::Download(const ConsoleList& list) {
  // The words are prepared before the session starts, so the head is held only for the transfer.
  // The power-up acknowledgement and the begin call have to precede the list itself.
  hw::Controller& ec = head_.controller();
  const std::vector<uint16_t> words = list.Words();
  hw::Head::Session hold(head_);
  ec.AcknowledgeEcPowerUp();
  ec.BeginDisplayListDownload();
  ec.DownloadDisplayList(words);
}

// Common path of the built-in patterns. Only the all-delay mode changes them; the CAD and fill
// flags have no effect here.
void ServiceConsole::DownloadPattern(ConsoleList& pattern) {
  ParseFields();
  // The retimed dwells stay in the pattern for later downloads.
  if (allFlag_ && !pattern.records.empty())
    for (ListRecord& r : pattern.records) r.dwell = static_cast<uint16_t>(values_.allDelay);
  // Download opens a session on the same head inside this one, so the session must be one that a
  // thread can take twice. This outer one keeps the stop and the download together.
  hw::Head::Session hold(head_);
  head_.controller().SendEcCommand(hw::kEcStop);
  Download(pattern);
}

void ServiceConsole::SmallSteps() { DownloadPattern(smallSteps_); }
void ServiceConsole::MultiStep() { DownloadPattern(multiStep_[IsCompactType(ReadSystemType()) ? 1 : 0]); }
void ServiceConsole::DiagLine() { DownloadPattern(diagLine_[IsCompactType(ReadSystemType()) ? 1 : 0]); }

void ServiceConsole::DefaultList() {
  // Set as a field, so the window shows the path afterwards and a later load by pathname finds it
  // there.
  fields_.listPath = kDefaultListPath;
  LoadListFile();
}

namespace {

// The first line's count; 0 when it has none.
int ReadCount(std::FILE* f) {
  char line[256];
  // ParseInt stops at the line end, and a negative count becomes 0, so the callers' loops simply
  // do not run.
  if (!std::fgets(line, sizeof line, f)) return 0;
  return std::max(0, ParseInt(line));
}

// One point line: four decimal integers, one character between them. A line
// that is missing or does not read so ends the file's points.
bool ReadPoint(std::FILE* f, int v[4]) {
  char line[256];
  if (!std::fgets(line, sizeof line, f)) return false;
  char c1, c2, c3;
  // Seven conversions are four numbers and three separators. "1000,1000,1,63" reads, as does any
  // other single character between the numbers, but "1000 ,1000" does not: the space is taken as
  // the separator and the comma then stops the next number.
  return std::sscanf(line, "%d%c%d%c%d%c%d", &v[0], &c1, &v[1], &c2, &v[2], &c3, &v[3]) == 7;
}

// Positions are held in range, while laser and dwell are cut to their low 16 bits.
ListRecord Record(const int v[4], int dwell) {
  return {Clamp16(v[0]), Clamp16(v[1]), static_cast<uint16_t>(v[2]), static_cast<uint16_t>(dwell)};
}

}  // namespace

void ServiceConsole::LoadListFile() {
  // The new list is built on the side and replaces list_ only at the end, so a load that gives up
  // leaves the list loaded before it. The text file is optional; without it the list has
  // projection records only.
  ParseFields();
  // The name is the operator's (or a remote file's): it stays inside the data root.
  File dat(platform::OpenFile(platform::ResolveClientPath(fields_.listPath + ".dat"), "r"));
  if (!dat) {
    Message(kFileNotFound);
    return;
  }
  File txt(platform::OpenFile(platform::ResolveClientPath(fields_.listPath + ".txt"), "r"));
  const int p = ReadCount(dat.get());
  const int t = txt ? ReadCount(txt.get()) : 0;
  // The sum is formed as long long because each count can be as large as INT_MAX.
  if (static_cast<long long>(p) + t > kConsoleListRecords) {
    Message(Format(kListTooLong, p + t, kConsoleListRecords));
    return;
  }

  ConsoleList list;
  int m = 0, fill = 0;
  listCadDwell_ = listFillDwell_ = 0;
  // The CAD points are indexes into the list, so they must not outlive it. The operator has to use
  // GotoCadPoint again after a load.
  cadPoints_.clear();
  for (int i = 0; i < p; ++i) {
    int v[4];
    // The count in the first line is an upper limit. A file that ends early gives a shorter list,
    // and the header later states the records actually read.
    if (!ReadPoint(dat.get(), v)) break;
    const int d = v[3];
    // All-delay excludes the other two modes. With both in force nothing is replaced and nothing
    // is sent.
    if (allFlag_ && (cadFlag_ || fillFlag_)) {
      Message(Format(kDelayConflict, 1, cadFlag_ ? 1 : 0, fillFlag_ ? 1 : 0));
      return;
    }
    list.records.push_back(Record(v, allFlag_ ? values_.allDelay : d));
    if (d == 126) continue;  // the controller's own marker dwell is no CAD or fill dwell
    // Finds the file's two dwells as it goes: m is the highest so far and fill the last one seen
    // below it. For 63, 75, 1 it starts with m = 63, then 75 makes fill 63 and m 75, then 1 makes
    // fill 1. The result is m = 75 and fill = 1.
    if (m == 0) {
      m = d;
    } else if (d < m) {
      fill = d;
    } else if (d > m) {
      fill = m;
      m = d;
    }
  }
  const int projection = static_cast<int>(list.records.size());

  if (cadFlag_ || fillFlag_) {
    if (allFlag_) Message(Format(kDelayConflict, 1, cadFlag_ ? 1 : 0, fillFlag_ ? 1 : 0));
    // Needs a second pass because m and fill are certain only after the last projection record.
    // Records with any other dwell, such as the 63 in the example, keep theirs.
    for (ListRecord& r : list.records) {
      if (cadFlag_ && r.dwell == m)
        r.dwell = static_cast<uint16_t>(values_.cadDelay);
      else if (fillFlag_ && r.dwell == fill)
        r.dwell = static_cast<uint16_t>(values_.fillDelay);
    }
  }

  for (int i = 0; txt && i < t; ++i) {
    int v[4];
    if (!ReadPoint(txt.get(), v)) break;
    const int d = v[3];
    int dwell = d;
    // Text dwells are compared with those of the laser details, not with the m and fill found in
    // the projection file.
    if (allFlag_)
      dwell = values_.allDelay;
    else if (cadFlag_ && d == details_.cadDwell)
      dwell = values_.cadDelay;
    else if (fillFlag_ && d == details_.fillDwell)
      dwell = values_.fillDelay;
    list.records.push_back(Record(v, dwell));
  }
  // Whatever was added after the projection records is text, so a text file that ends early is
  // counted correctly too.
  const int text = static_cast<int>(list.records.size()) - projection;
  list.header = {static_cast<uint16_t>(projection), 10, 0, static_cast<uint16_t>(text),
                 static_cast<uint16_t>(text != 0 ? 1 : 0)};

  list_ = std::move(list);
  // Marks where the projection ends and the text begins, which RebuildCadPoints relies on.
  projectionRecords_ = projection;
  listCadDwell_ = m;
  listFillDwell_ = fill;
  Download(list_);
}

// --- galvos ---

void ServiceConsole::ShowPosition(uint16_t x, uint16_t y) {
  displays_.galvoX = std::to_string(x);
  displays_.galvoY = std::to_string(y);
}

void ServiceConsole::UpdatePosition() {
  // One 32-bit value holds both axes, x in the low half and y in the high half.
  const uint32_t pos = head_.ports().GetGalvoPosition(2);
  ShowPosition(static_cast<uint16_t>(pos & 0xFFFF), static_cast<uint16_t>(pos >> 16));
}

// An empty field counts as 0 and values out of range are clamped. The position shown is read back
// from the ports, not copied from the request.
void ServiceConsole::LaserPoint() {
  ParseFields();
  head_.ports().MoveGalvos(Clamp16(values_.hor), Clamp16(values_.vert));
  UpdatePosition();
}

void ServiceConsole::CenterLaser() {
  head_.ports().MoveGalvos(hw::kGalvoCentre, hw::kGalvoCentre);
  UpdatePosition();
}

// Steps from where the galvos are, not from the fields. The sum is formed in a signed int before
// clamping: y 100 with dy -250 gives -150 and then 0, where 16-bit arithmetic would wrap to the
// far side.
void ServiceConsole::StepGalvo(int dx, int dy) {
  const uint32_t pos = head_.ports().GetGalvoPosition(2);
  const uint16_t x = Clamp16(static_cast<int>(pos & 0xFFFF) + dx);
  const uint16_t y = Clamp16(static_cast<int>(pos >> 16) + dy);
  head_.ports().MoveGalvos(x, y);
  ShowPosition(x, y);
}

// Left is the direction of growing x, and up that of growing y, hence the signs in these four.
void ServiceConsole::StepLeft() { ParseFields(); StepGalvo(values_.xStep, 0); }
void ServiceConsole::StepRight() { ParseFields(); StepGalvo(-values_.xStep, 0); }
void ServiceConsole::StepUp() { ParseFields(); StepGalvo(0, values_.yStep); }
void ServiceConsole::StepDown() { ParseFields(); StepGalvo(0, -values_.yStep); }

// Goes through the table of step sizes and starts again after the last. The field is rewritten, so
// a step size typed by hand is replaced.
void ServiceConsole::NextXStep() {
  xStepIndex_ = (xStepIndex_ + 1) % static_cast<int>(kGalvoSteps.size());
  fields_.xStep = std::to_string(kGalvoSteps[xStepIndex_]);
  ParseFields();
}

void ServiceConsole::NextYStep() {
  yStepIndex_ = (yStepIndex_ + 1) % static_cast<int>(kGalvoSteps.size());
  fields_.yStep = std::to_string(kGalvoSteps[yStepIndex_]);
  ParseFields();
}

// --- ports ---

void ServiceConsole::ReadPorts() {
  for (uint32_t p = 0; p < 6; ++p) {
    const int b = head_.ports().ReadPortByte(p);
    // The hex part is padded to two places with a space: 4 shows as "0x 4 (4)" and 17 as "0x11
    // (17)".
    displays_.portRead[p] = Format("0x%2x (%d)", b, b);
  }
}

void ServiceConsole::WritePorts() {
  // Writes every port, so an empty field puts 0 on its port. Only the low 8 bits count: 300 goes
  // out as 44.
  for (uint32_t p = 0; p < 6; ++p)
    head_.ports().WritePortByte(p, static_cast<uint8_t>(ParseInt(fields_.portWrite[p])));
  ReadPorts();
}

void ServiceConsole::ZeroPorts() {
  // Uses the controller's own port reset, then shows what the ports read afterwards.
  head_.controller().ResetEcPorts();
  ReadPorts();
}

// --- focus ---
// The left edge is the forward limit: SetFocusDirection(1) runs towards it.

bool ServiceConsole::LimitActive(bool left) { return head_.focus().ReadFocusLimit(left); }

// Takes the steps without looking at the limit switches. A count of 0 or less only sets the
// direction.
void ServiceConsole::Steps(bool left, int count) {
  head_.focus().SetFocusDirection(left);
  for (int i = 0; i < count; ++i) head_.focus().StepFocus();
}

// Returns the number of steps taken, which is how the callers measure distance. The switch is
// tested before each step, so a motor already at the edge gives 0. The bound ends the run if the
// switch never closes; the returned count then equals the bound.
int ServiceConsole::RunToLimit(bool left, int bound) {
  head_.focus().SetFocusDirection(left);
  int n = 0;
  while (!LimitActive(left) && n < bound) {
    head_.focus().StepFocus();
    ++n;
  }
  return n;
}

// The first run only finds the right edge, and its count is dropped; the second measures the whole
// travel. A travel of 400 ends 200 steps from the right edge, and an odd one rounds down.
void ServiceConsole::CenterMotor() {
  RunToLimit(false, kLimitRunSteps);
  const int travel = RunToLimit(true, kLimitRunSteps);
  Steps(false, travel / 2);
  displays_.focusPosition = std::to_string(travel / 2);
  displays_.focusTravel = std::to_string(travel);
}

// Counts the steps to the right edge and takes the same number back, so the motor ends where it
// began: a count of 120 means it stood, and stands again, at 120.
void ServiceConsole::FindPosition() {
  const int n = RunToLimit(false, kLimitRunSteps);
  Steps(true, n);
  displays_.focusPosition = std::to_string(n);
}

// Goes to the right edge first because that is the zero from which the target is counted, wherever
// the motor stood before.
void ServiceConsole::MoveTo() {
  ParseFields();
  RunToLimit(false, kLimitRunSteps);
  Steps(true, values_.focusMoveTo);
  displays_.focusPosition = std::to_string(values_.focusMoveTo);
}

// Stops early at the left switch unless the override field is set. The steps taken are not added
// to a known position, so the display becomes Unknown until FindPosition, MoveTo or CenterMotor
// measures again.
void ServiceConsole::MoveLeft() {
  ParseFields();
  head_.focus().SetFocusDirection(true);
  for (int i = 0; i < values_.focusStepCount; ++i) {
    if (!fields_.overRide && LimitActive(true)) break;
    head_.focus().StepFocus();
  }
  displays_.focusPosition = "Unknown";
}

void ServiceConsole::MoveRight() {
  ParseFields();
  head_.focus().SetFocusDirection(false);
  for (int i = 0; i < values_.focusStepCount; ++i) {
    if (!fields_.overRide && LimitActive(false)) break;
    head_.focus().StepFocus();
  }
  displays_.focusPosition = "Unknown";
}

// Uses its own bound, and leaves the position display as it was.
void ServiceConsole::LeftEdge() { RunToLimit(true, kEdgeSearchSteps); }
void ServiceConsole::RightEdge() { RunToLimit(false, kEdgeSearchSteps); }

// The same cycling as NextXStep, for the number of focus steps a move takes.
void ServiceConsole::ChangeSpeed() {
  focusStepIndex_ = (focusStepIndex_ + 1) % static_cast<int>(kFocusSteps.size());
  fields_.focusStepCount = std::to_string(kFocusSteps[focusStepIndex_]);
  ParseFields();
}

// --- CAD points ---

void ServiceConsole::RebuildCadPoints() {
  // A projection record is a CAD point when its dwell is neither 1 nor a fill dwell, whether that
  // of the laser details or the one typed in the field. Dwells 63, 1, 75, 1 give the indexes 0 and
  // 2. Text records lie past projectionRecords_ and are not looked at.
  cadPoints_.clear();
  for (int i = 0; i < projectionRecords_; ++i) {
    const int d = list_.records[static_cast<std::size_t>(i)].dwell;
    if (d != 1 && d != details_.fillDwell && d != values_.fillDelay) cadPoints_.push_back(i);
  }
}

// The caller guarantees that position is inside the list. The controller is stopped before the
// galvos are moved by hand, in one session, so that its drawing does not take them elsewhere.
void ServiceConsole::MoveToRecord(std::size_t position) {
  const ListRecord& r = list_.records[position];
  hw::Head::Session hold(head_);
  head_.controller().SendEcCommand(hw::kEcStop);
  LaserOn();
  head_.ports().MoveGalvos(r.x, r.y);
}

// The guard for the stepping methods. The second test catches a list that was loaded after the
// last GotoCadPoint, and protects their modulo from a count of 0.
bool ServiceConsole::RequireCadList() {
  if (!ListLoaded()) {
    Message(kNoProjectionList);
    return false;
  }
  if (cadPoints_.empty()) {
    Message(kGotoCadFirst);
    return false;
  }
  return true;
}

void ServiceConsole::GotoCadPoint() {
  ParseFields();
  if (!ListLoaded()) {
    Message(kNoProjectionList);
    return;
  }
  pointOffset_ = 0;
  // Rebuilt at every call because the answer depends on the fill delay field, which may have
  // changed since.
  RebuildCadPoints();
  const int n = values_.cadIndex;
  // Indexes count from 0, so with 2 CAD points 0 and 1 are valid and 2 brings the message with the
  // count. The galvos are not moved then.
  if (n < 0 || n >= static_cast<int>(cadPoints_.size())) {
    Message(Format(kCadPointCount, static_cast<int>(cadPoints_.size())));
    return;
  }
  cadCurrent_ = n;
  MoveToRecord(static_cast<std::size_t>(cadPoints_[static_cast<std::size_t>(n)]));
}

void ServiceConsole::NextCadPoint() {
  if (!RequireCadList()) return;
  pointOffset_ = 0;
  const int count = static_cast<int>(cadPoints_.size());
  // After the last CAD point comes the first again. The index field is rewritten so that the
  // window shows where the beam is.
  cadCurrent_ = (cadCurrent_ + 1) % count;
  MoveToRecord(static_cast<std::size_t>(cadPoints_[static_cast<std::size_t>(cadCurrent_)]));
  fields_.cadIndex = std::to_string(cadCurrent_);
}

void ServiceConsole::PrevCadPoint() {
  if (!RequireCadList()) return;
  pointOffset_ = 0;
  const int count = static_cast<int>(cadPoints_.size());
  // Adding count before taking 1 away keeps the left side from going negative: from index 0 of 2
  // it is (0 + 2 - 1) % 2 = 1.
  cadCurrent_ = (cadCurrent_ + count - 1) % count;
  MoveToRecord(static_cast<std::size_t>(cadPoints_[static_cast<std::size_t>(cadCurrent_)]));
  fields_.cadIndex = std::to_string(cadCurrent_);
}

// The offset stops at the ends of the loaded list: stepping past them would
// steer to records that are not there.
void ServiceConsole::NextPoint() {
  if (!RequireCadList()) return;
  const int base = cadPoints_[static_cast<std::size_t>(cadCurrent_)];
  // Counted from the current CAD point. In a list of 4 with the CAD point at record 2 the offset
  // stops at 1. The limit is the whole list, so stepping can go on into the text records.
  pointOffset_ = std::min(pointOffset_ + 1, static_cast<int>(list_.records.size()) - 1 - base);
  MoveToRecord(static_cast<std::size_t>(base + pointOffset_));
}

void ServiceConsole::PreviousPoint() {
  if (!RequireCadList()) return;
  const int base = cadPoints_[static_cast<std::size_t>(cadCurrent_)];
  // The lowest offset leads to record 0: with the CAD point at record 2 it is -2.
  pointOffset_ = std::max(pointOffset_ - 1, -base);
  MoveToRecord(static_cast<std::size_t>(base + pointOffset_));
}

// --- DAC bit test ---

void ServiceConsole::CheckDacs() {
  // Only one walk at a time; a second press during the test does nothing.
  if (dacRunning_.load()) return;
  // A walk that has ended still leaves a joinable thread, and assigning a new one over it would
  // end the program.
  if (dacThread_.joinable()) dacThread_.join();
  {
    // Reset before the thread starts, so the display cannot show the result of the previous walk
    // as that of the new one.
    std::lock_guard<std::mutex> lock(dacMutex_);
    dac_ = DacTestState{true, DacStatus::kTesting, 0, 0};
  }
  dacRunning_ = true;
  dacStop_ = false;
  // The check box value is copied now, so changing it during the walk has no effect on the mode.
  dacThread_ = std::thread([this, newDacs = fields_.newDacs] { DacWalk(newDacs); });
}

// Follows the edge of the whole galvo field, one step at a time, and compares each position
// written with the one read back. That is 4 * 65536 = 262144 checks, which is why it has its own
// thread.
void ServiceConsole::DacWalk(bool newDacs) {
  hw::Ports& ports = head_.ports();
  ports.SetPortBit(hw::kPortLaserCtl, hw::kBitLaserEnable, true);
  const int mode = newDacs ? 2 : 1;
  auto check = [&](int x, int y) {
    ports.MoveGalvos(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
    const uint32_t pos = ports.GetGalvoPosition(mode);
    // Locked only after the port exchange, so a display asking for the state never waits for the
    // head. On an error x and y stay at the position that failed.
    std::lock_guard<std::mutex> lock(dacMutex_);
    dac_.x = x;
    dac_.y = y;
    if (static_cast<int>(pos & 0xFFFF) != x || static_cast<int>(pos >> 16) != y) {
      dac_.status = DacStatus::kError;
      return false;
    }
    return true;
  };
  auto walk = [&] {
    // The counters are int because a 16-bit one would wrap from 65535 to 0 and never end the loop.
    for (int x = 0; x <= 65535; ++x)
      if (dacStop_ || !check(x, 0)) return false;
    for (int y = 0; y <= 65535; ++y)
      if (dacStop_ || !check(65535, y)) return false;
    for (int x = 65535; x >= 0; --x)
      if (dacStop_ || !check(x, 65535)) return false;
    for (int y = 65535; y >= 0; --y)
      if (dacStop_ || !check(0, y)) return false;
    return true;
  };
  // A walk cut short by dacStop_ is no pass and keeps the testing status; one that failed has
  // already stored its error.
  if (walk()) {
    std::lock_guard<std::mutex> lock(dacMutex_);
    dac_.status = DacStatus::kPassed;
  }
  dacRunning_ = false;
}

DacTestState ServiceConsole::DacTest() const {
  std::lock_guard<std::mutex> lock(dacMutex_);
  return dac_;
}

void ServiceConsole::WaitForDacTest() {
  if (dacThread_.joinable()) dacThread_.join();
}

// Leaves the displays alone until a test has been started. A passed test shows -1 for both axes, a
// value no position can have.
void ServiceConsole::ShowDacTest() {
  const DacTestState s = DacTest();
  if (!s.started) return;
  switch (s.status) {
    case DacStatus::kTesting: displays_.dacStatus = "TESTING:"; break;
    case DacStatus::kError: displays_.dacStatus = "ERROR:"; break;
    case DacStatus::kPassed: displays_.dacStatus = "PASSED"; break;
  }
  const bool passed = s.status == DacStatus::kPassed;
  displays_.dacX = std::to_string(passed ? -1 : s.x);
  displays_.dacY = std::to_string(passed ? -1 : s.y);
}

// --- target scan ---

void ServiceConsole::Scan() {
  config::Settings settings;
  // Read again for each scan, so changed scan settings take effect at once.
  config::ReadSettingsGroup(config::SettingsGroup::kScan, paths::GetFilePath(paths::kKpxSysIni), settings);
  const double scanRatio = ParseReal(fields_.scanRatio);
  const double searchRatio = ParseReal(fields_.searchRatio);

  hw::Ports& ports = head_.ports();
  // The scan starts from where the beam stands now. The place is remembered because the lag
  // measurement uses the galvos; they are sent back to it before the laser comes on again.
  const uint32_t pos = ports.GetGalvoPosition(2);
  const int x = static_cast<int>(pos & 0xFFFF), y = static_cast<int>(pos >> 16);
  LaserOff();
  scanState_.galvoLag = scan::MeasureGalvoLag(ports);
  ports.MoveGalvos(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
  platform::SleepMs(1);
  LaserOn();
  UpdatePosition();

  scan::TargetScanner scanner(head_, settings, scanState_, [](std::string_view) {});
  const scan::ScanResult result = scanner.ScanTarget(x, y, searchRatio, scanRatio);
  // Kept even when no target is found, so TargetView shows the latest attempt. The two files are
  // written only for a found target and otherwise keep the last success.
  scanText_ = result.text;
  if (!result.Found()) return;

  const scan::RasterBox& box = scanState_.lastBox;
  if (File f{platform::OpenFile(kScanInfoPath, "w")}) {
    std::fprintf(f.get(), "Target Scan Info.  Units of Measure - Galvo Steps\n\n");
    std::fprintf(f.get(), "Scan Step:   %d\n\n", settings.scan.scanStepSize);
    std::fprintf(f.get(), "Scan Field Start Corner X:   %d\n", scanState_.gridOrigin.x);
    std::fprintf(f.get(), "Scan Field Start Corner Y:   %d\n\n", scanState_.gridOrigin.y);
    std::fprintf(f.get(), "Target x min:    %d\n", box.minX);
    std::fprintf(f.get(), "Target x max:    %d\n", box.maxX);
    std::fprintf(f.get(), "Target x size:   %d\n\n", box.width);
    std::fprintf(f.get(), "Target y min:    %d\n", box.minY);
    std::fprintf(f.get(), "Target y max:    %d\n", box.maxY);
    std::fprintf(f.get(), "Target y size:   %d\n\n\n", box.height);
    std::fprintf(f.get(), "Target X Center:   %d\n", scanState_.centroid.x);
    std::fprintf(f.get(), "Target Y Center:   %d\n\n", scanState_.centroid.y);
  }
  // The picture's cells, whatever line breaks the text carries.
  std::string cells;
  for (char c : result.text)
    if (c != '\n' && c != '\r') cells += c;
  // Brings the text to exactly one character for each cell, filling with '0', so the indexes below
  // stay inside it.
  cells.resize(scan::kPictureCells, '0');
  if (File f{platform::OpenFile(kScanPicturePath, "w")}) {
    std::fprintf(f.get(), "%d\n%d\n%d\n%d\n%d\n", settings.scan.scanStepSize, scanState_.gridOrigin.x,
                 scanState_.gridEnd.x, scanState_.gridOrigin.y, scanState_.gridEnd.y);
    constexpr int n = scan::kPictureSide;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        // The reverse setting swaps rows and columns: cell (i, j) is taken from row j, column i.
        const char c = settings.scan.scanReverse ? cells[static_cast<std::size_t>(j * n + i)]
                                                 : cells[static_cast<std::size_t>(i * n + j)];
        // One hex digit for each cell: '3' is written as 3. The mask keeps the width at one digit
        // whatever the character.
        std::fprintf(f.get(), "%1x ", static_cast<unsigned>(c - '0') & 0xF);
      }
      std::fprintf(f.get(), "\n");
    }
  }
}

std::vector<std::string> ServiceConsole::TargetView() const {
  constexpr int n = scan::kPictureSide;
  std::string cells;
  // Line breaks are dropped so that row r, column c is found at r * n + c, as in the picture file.
  for (char c : scanText_)
    if (c != '\n' && c != '\r') cells += c;
  std::vector<std::string> lines;
  const std::string stars(161, '*');
  lines.push_back(stars);
  // The column numbers are written over two lines and read downwards: column 12 has 1 above and 2
  // below.
  std::string tens = "   ", units = "   ";
  for (int c = 0; c < n; ++c) {
    tens += Format(" %2d", c / 10);
    units += Format(" %2d", c % 10);
  }
  lines.push_back(tens);
  lines.push_back(units);
  lines.push_back(stars);
  for (int r = 0; r < n; ++r) {
    std::string line = Format("%2d  ", r);
    for (int c = 0; c < n; ++c) {
      const std::size_t at = static_cast<std::size_t>(r * n + c);
      // Before the first scan, or after a short one, the text runs out here and the rest of the
      // picture stays blank.
      if (at >= cells.size())
        line += "     ";
      else if (cells[at] == '0')
        line += "    ";
      else
        line += Format("%c  ", cells[at]);
    }
    line += "*";
    lines.push_back(line);
  }
  return lines;
}

// Leaves the ports at their reset state when the window is closed by its close box.
void ServiceConsole::CloseFromSystemMenu() { head_.controller().ResetEcPorts(); }

// Like CenterCross, but without the stop command first. The data word still has to go out before
// the command.
void ServiceConsole::CrossWithoutStop() {
  ParseFields();
  hw::Head::Session hold(head_);
  head_.controller().WriteEcData(static_cast<uint16_t>(values_.crossDelay));
  head_.controller().SendEcCommand(hw::kEcCross);
}

void ServiceConsole::FieldOfViewWithoutStop() {
  ParseFields();
  hw::Head::Session hold(head_);
  head_.controller().WriteEcData(static_cast<uint16_t>(values_.fovDelay));
  head_.controller().SendEcCommand(hw::kEcFieldOfView);
}

// Sends a given state where DebugToggle would send its own. The state is stored, and is what the
// next toggle starts from.
void ServiceConsole::SendDebugState(int state) {
  debugState_ = state;
  hw::Head::Session hold(head_);
  head_.controller().WriteEcData(static_cast<uint16_t>(state));
  head_.controller().SendEcCommand(hw::kEcDebug);
}

// The data word is the switch, 1 for on and 0 for off, and has to be there before the command.
void ServiceConsole::Text(bool on) {
  hw::Head::Session hold(head_);
  head_.controller().WriteEcData(on ? 1 : 0);
  head_.controller().SendEcCommand(hw::kEcText);
}

// Picks a step size by its place in the table. An index outside it returns false and changes
// nothing. NextXStep goes on from the index set here.
bool ServiceConsole::SetXStepIndex(int index) {
  if (index < 0 || index >= static_cast<int>(kGalvoSteps.size())) return false;
  xStepIndex_ = index;
  fields_.xStep = std::to_string(kGalvoSteps[static_cast<std::size_t>(index)]);
  ParseFields();
  return true;
}

bool ServiceConsole::SetYStepIndex(int index) {
  if (index < 0 || index >= static_cast<int>(kGalvoSteps.size())) return false;
  yStepIndex_ = index;
  fields_.yStep = std::to_string(kGalvoSteps[static_cast<std::size_t>(index)]);
  ParseFields();
  return true;
}

// The same rule as for the galvo steps, applied to the focus step table; ChangeSpeed goes on from
// here.
bool ServiceConsole::SetFocusStepIndex(int index) {
  if (index < 0 || index >= static_cast<int>(kFocusSteps.size())) return false;
  focusStepIndex_ = index;
  fields_.focusStepCount = std::to_string(kFocusSteps[static_cast<std::size_t>(index)]);
  ParseFields();
  return true;
}

void ServiceConsole::RefreshFocusSwitches() {
  // Both edges at once cannot be a motor position, so that reading is shown as an error.
  const bool left = LimitActive(true), right = LimitActive(false);
  displays_.focusSwitches = left && right ? "ERROR: BOTH" : left ? "LEFT EDGE" : right ? "RIGHT EDGE" : "NEITHER";
}

}  // namespace kpx::servicediag

namespace kpx::servicediag {

// --- embedded software upgrade ---

int PrintPasswordHash(const char* program, bool lowerCase) {
  // Returns the exit code of the program: 0 with the hash as the only output, 2 without a
  // password, 1 when hashing fails. Errors go to the error stream, so the output can be redirected
  // into a file.
  std::string word;
  for (int c; (c = std::getchar()) != EOF && c != '\n';) word += static_cast<char>(c);
  // Input with CR LF line ends would otherwise hash the CR as part of the password.
  if (!word.empty() && word.back() == '\r') word.pop_back();
  if (word.empty()) {
    std::fprintf(stderr, "%s: no password on standard input\n", program);
    return 2;
  }
  // Must match how the password is treated when it is checked. The service console compares as
  // typed, so its main passes false.
  if (lowerCase)
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string hash = HashUpgradePassword(word);
  if (hash.empty()) {
    std::fprintf(stderr, "%s: this system cannot hash a password\n", program);
    return 1;
  }
  std::printf("%s\n", hash.c_str());
  return 0;
}

std::vector<std::string> ReadUpgradePasswords() { return ReadPasswordHashes(kUpgradeSection, kUpgradePasswordsKey); }

// Splits the setting at commas, trims each part and drops empty ones: "a, ,b" gives a and b. A
// missing entry gives an empty vector, and then no password is accepted.
std::vector<std::string> ReadPasswordHashes(const char* section, const char* key) {
  const std::string text = platform::ReadProfileString(section, key, "", paths::GetFilePath(paths::kKpxSysIni));
  std::vector<std::string> passwords;
  std::size_t start = 0;
  // Goes on while start equals the size, so that text ending in a comma is handled; after the last
  // part start is size + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::size_t a = start, b = end;
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    if (b > a) passwords.emplace_back(text.substr(a, b - a));
    start = end + 1;
  }
  return passwords;
}

bool IsUpgradePassword(const std::string& typed, const std::vector<std::string>& hashes) {
  if (typed.empty()) return false;
  for (const std::string& hash : hashes) {
    // "$id$...": anything else would be a word in the clear, or the
    // two-letter DES salt crypt(3) still takes, neither fit to compare with.
    if (hash.size() < 4 || hash[0] != '$') continue;
    crypt_data data{};
    // A crypt hash carries its method and salt in front, so it serves as the setting for hashing
    // the typed word. The right word reproduces the whole string. The work area has to be zeroed
    // before its first use.
    const char* made = crypt_r(typed.c_str(), hash.c_str(), &data);
    if (made != nullptr && made[0] == '$' && hash == made) return true;
  }
  return false;
}

std::string HashUpgradePassword(const std::string& password) {
  // $6$ selects SHA-512. The null pointer asks the library for random bytes and the 0 for its
  // default cost, so hashing the same word twice gives two different strings.
  const char* salt = crypt_gensalt("$6$", 0, nullptr, 0);
  if (salt == nullptr) return "";
  crypt_data data{};
  const char* made = crypt_r(password.c_str(), salt, &data);
  // crypt_r can report failure by null or by a string starting with '*'. Both become the empty
  // string.
  return made != nullptr && made[0] == '$' ? std::string(made) : std::string();
}

// Progress and size are counted in 32-bit words and shown in bytes: 2 words are 8 bytes. The
// figure includes the padding.
std::string UpgradeStatusText(uint32_t status, uint32_t progress, uint32_t words) {
  const int bytes = static_cast<int>(words * 4);
  switch (status) {
    case kUpgradeIdle: return kUpgradeStatusInitial;
    case kUpgradeInProgress: return Format(kUpgradeProgressText, static_cast<int>(progress * 4), bytes);
    case kUpgradeCompleted: return Format(kUpgradeCompletedText, bytes);
    case kUpgradeChecksumError: return Format(kUpgradeChecksumText, bytes);
    default: return Format(kUpgradeUnknownText, static_cast<int>(status));
  }
}

// Checks everything first and touches the controller only when all checks have passed. True means
// that the transfer thread has been started, not that the upgrade worked; the outcome comes
// through upgradeStatus_.
bool ServiceConsole::EmbeddedUpgrade() {
  if (upgradeRunning_.load()) return false;
  if (upgradeThread_.joinable()) upgradeThread_.join();
  const std::string path = fields_.upgradePath;
  const std::string password = fields_.upgradePassword;
  if (path.empty()) {
    Message(kUpgradeNullFileName);
    return false;
  }
  if (!IsUpgradePassword(password, ReadUpgradePasswords())) {
    Message(kUpgradeInvalidPassword);
    return false;
  }
  // Binary: the image's bytes go out as they are.
  File f(platform::IsRegularFile(path) ? platform::OpenFile(path, "rb") : nullptr);
  // The size is found by going to the end; the rewind below is needed before the thread reads the
  // image.
  if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) {
    Message(kUpgradeFileDoesNotExist);
    return false;
  }
  const long long fileSize = std::ftell(f.get());
  if (fileSize < 0) {
    Message(kUpgradeFileDoesNotExist);
    return false;
  }
  // The image goes out in 16-bit words, so an odd byte could not be sent.
  if (fileSize % 2 != 0) {
    Message(Format(kUpgradeNotAligned, static_cast<unsigned>(fileSize)));
    return false;
  }
  if (fileSize > kUpgradeMaxSize) {
    Message(Format(kUpgradeTooLarge, static_cast<unsigned long long>(fileSize)));
    return false;
  }
  std::rewind(f.get());

  upgrade_ = UpgradeState{};
  upgrade_.path = path;
  upgrade_.size = static_cast<uint32_t>(fileSize);
  // An even size that is not a multiple of 4 has bit 1 set. 6 bytes become 8, which is 2 words; 8
  // stay 8.
  upgrade_.padded = (upgrade_.size & 2u) != 0;
  if (upgrade_.padded) upgrade_.size += 2;
  upgrade_.words = upgrade_.size / 4;

  hw::Controller& ec = head_.controller();
  // The controller session is ended and the power-up acknowledged before the upgrade command,
  // which the size and the image follow on the thread.
  ec.EndEcSession();
  ec.EndEcSession();
  ec.AcknowledgeEcPowerUp();
  ec.SendEcCommand(hw::kEcBeginUpgrade);

  upgradeProgress_ = 0;
  // Stored after upgrade_ has been filled, because Upgrade copies that struct as soon as the
  // status is no longer idle.
  upgradeStatus_ = kUpgradeInProgress;
  upgradeRunning_ = true;
  upgradeStop_ = false;
  // Ownership of the open file passes to the thread. The running flag is cleared in the lambda, so
  // it falls however the transfer ends.
  upgradeThread_ = std::thread([this, file = f.release()] {
    UpgradeTransfer(file);
    upgradeRunning_ = false;
  });
  return true;
}

void ServiceConsole::UpgradeTransfer(std::FILE* raw) {
  // Takes the file over again, so every early return closes it.
  File file(raw);
  hw::Controller& ec = head_.controller();
  hw::Ports& ports = head_.ports();
  // One data word and its half of the handshake, held so that no other
  // exchange lands between the word and its strobe; the status tick's reads
  // go on between words.
  auto send = [&](uint16_t word, bool strobe) {
    if (upgradeStop_) return false;
    hw::Head::Session hold(head_);
    ec.WriteEcData(word);
    ports.SetPortBit(hw::kPortGalvoCtl, hw::kBitEcStrobe, strobe);
    // The controller answers by bringing its acknowledge line to the level of the strobe. Each
    // word flips the strobe, so the calls have to alternate between true and false; two equal
    // levels in a row could not be told apart.
    return ec.WaitEcAck(strobe ? 1 : 0) == 0;
  };
  // The strobe half alone, for the steps where the data word is already out or the controller has
  // something to say.
  auto handshake = [&](bool strobe) {
    if (upgradeStop_) return false;
    hw::Head::Session hold(head_);
    ports.SetPortBit(hw::kPortGalvoCtl, hw::kBitEcStrobe, strobe);
    return ec.WaitEcAck(strobe ? 1 : 0) == 0;
  };
  // A controller that stopped acknowledging has had its ports reset by the
  // wait; the status stays in progress, as the operator last saw it.
  auto abandon = [&] { ec.ResetEcPorts(); };

  const uint32_t size = upgrade_.size;
  const uint32_t words = upgrade_.words;
  {
    // The size goes first, high half and then low half, and includes the padding: a 6 byte image
    // announces 0 and 8.
    hw::Head::Session hold(head_);
    ec.WriteEcData(static_cast<uint16_t>(size >> 16));
    ec.WriteCommandPort(0);
    if (!handshake(true)) return abandon();
  }
  if (!send(static_cast<uint16_t>(size & 0xFFFF), false)) return abandon();
  platform::SleepMs(250);

  // One sum for each of the four byte places, modulo 256. The padded image 1 2 3 4 5 6 0 0 gives
  // 6, 8, 3, 4, which go out as 0x0608 and 0x0304.
  uint8_t sums[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < words; ++i) {
    const bool last = i + 1 == words;
    // Counts the words already sent, except that the last round shows the full number so the
    // display reaches the end.
    upgradeProgress_ = last ? words : i;
    uint8_t b[4] = {0, 0, 0, 0};
    // A file that shrank since the checks sends zeros for what is gone.
    const std::size_t got = std::fread(b, 1, 4, file.get());
    (void)got;
    if (last && upgrade_.padded) b[2] = b[3] = 0;
    // High byte first: the bytes 1 and 2 go out as 0x0102.
    if (!send(static_cast<uint16_t>(b[0] << 8 | b[1]), true)) return abandon();
    if (!send(static_cast<uint16_t>(b[2] << 8 | b[3]), false)) return abandon();
    for (int k = 0; k < 4; ++k) sums[k] = static_cast<uint8_t>(sums[k] + b[k]);
  }
  if (!send(static_cast<uint16_t>(sums[0] << 8 | sums[1]), true)) return abandon();
  if (!send(static_cast<uint16_t>(sums[2] << 8 | sums[3]), false)) return abandon();

  uint8_t reply = 0;
  {
    hw::Head::Session hold(head_);
    // The ports are cleared, then the strobe is raised. Once the controller has acknowledged it,
    // its verdict is on the command port, and it is read in the same session so that nothing
    // changes it.
    ec.ResetEcPorts();
    if (!handshake(true)) return abandon();
    reply = ports.ReadPortByte(hw::kPortCommand);
  }
  // Stored before the last half of the handshake, so the verdict stands even if that half fails.
  upgradeStatus_ = reply == kUpgradeReplyDone       ? kUpgradeCompleted
                   : reply == kUpgradeReplyChecksum ? kUpgradeChecksumError
                                                    : kUpgradeOtherReply;
  if (!handshake(false)) return abandon();
  file.reset();

  // Ends the session and acknowledges power-up twice each, whatever the verdict. The running flag
  // is still set during these pauses, so the operation counts as running a little longer than the
  // status says.
  ec.EndEcSession();
  platform::SleepMs(50);
  ec.EndEcSession();
  platform::SleepMs(50);
  ec.AcknowledgeEcPowerUp();
  platform::SleepMs(50);
  ec.AcknowledgeEcPowerUp();
  platform::SleepMs(50);
}

// A snapshot for other threads. The fixed part is copied only after a transfer has begun; progress
// and status come from the atomics.
UpgradeState ServiceConsole::Upgrade() const {
  UpgradeState s;
  if (upgradeStatus_.load() != kUpgradeIdle) s = upgrade_;
  s.progress = upgradeProgress_.load();
  s.status = upgradeStatus_.load();
  return s;
}

void ServiceConsole::WaitForUpgrade() {
  if (upgradeThread_.joinable()) upgradeThread_.join();
}

// False says that the outcome is final and on display: completed, or a checksum error. In every
// other state it returns true.
bool ServiceConsole::ShowUpgrade() {
  const uint32_t status = upgradeStatus_.load();
  displays_.upgradeStatus = UpgradeStatusText(status, upgradeProgress_.load(), upgrade_.words);
  if (status == kUpgradeCompleted || status == kUpgradeChecksumError) {
    platform::SleepMs(100);
    return false;
  }
  return true;
}

}  // namespace kpx::servicediag
