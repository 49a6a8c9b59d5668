// The service console's operations: every button of the ServiceDiag dialog
// is one call here, so that the dialog, the remote command files and the
// tests drive the same code. Nothing here knows Qt.
//
// The edit fields are the master copies of the console's values, as they are
// in the dialog: a caller writes the field texts into fields(), and every
// operation parses them (decimal, atoi semantics: empty or non-numeric text
// gives 0) before it acts, as the status tick would have done. What the
// operations show lands in displays(); message boxes go to the message sink.
//
// Threads: every operation runs on the caller's thread (the dialog's), except
// the DAC bit test, which runs on a thread of its own and reports through
// DacTest(), and the upgrade's transfer, which reports through Upgrade(). Focus runs, the target scan and the downloads take seconds on a
// real head; the dialog runs them off its event loop.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kpx/hw/head.h"
#include "kpx/scan/scan_state.h"

namespace kpx::servicediag {

// Step tables: what X Sp / Y Sp and Change Spd cycle through.
inline constexpr std::array<int, 12> kGalvoSteps = {2, 5, 10, 20, 50, 100, 250, 500, 1000, 2000, 5000, 10000};
inline constexpr std::array<int, 6> kFocusSteps = {2, 5, 10, 20, 50, 100};
inline constexpr int kGalvoStepStart = 6;  // 250

// The console display list holds this many records at most.
inline constexpr int kConsoleListRecords = 20000;
// A limit switch that never closes stops an edge search after this many steps.
inline constexpr int kEdgeSearchSteps = 801;
// And a run to a limit (Center Motor, Find Position, Move To) after this many.
inline constexpr int kLimitRunSteps = 2000;

// The message boxes of the console.
inline constexpr const char* kFileNotFound =
    "File not found, please try again.\nHint: Use forward slash (/) in pathnames.\nUse no file "
    "extensions, .dat assumed for projection and\n.txt assumed for text";
inline constexpr const char* kDelayConflict = "ERROR: Set Delay %d  Set Cad Delay %d  Set Fill Delay %d";
inline constexpr const char* kNoProjectionList = "No Current Projection List";
inline constexpr const char* kCadPointCount = "Projection has %d CAD Points";
inline constexpr const char* kGotoCadFirst = "Must \"GOTO CAD POINT\" First";
inline constexpr const char* kListTooLong = "Display list too long: %d records, the console holds %d";

inline constexpr const char* kDefaultListPath = "c:/DEZOD/DATA/projectiondata";
inline constexpr const char* kLaserDetailsPath = "c:/dezod/data/laserdetails.dat";
inline constexpr const char* kScanInfoPath = "c:/DEZOD/DIAG/TargetScanInfo.dat";
inline constexpr const char* kScanPicturePath = "c:/DEZOD/DIAG/TargetPicture.dat";

// The embedded software upgrade's message boxes and status texts.
inline constexpr const char* kUpgradeNullFileName = "Null File Name";
inline constexpr const char* kUpgradeInvalidPassword = "Invalid Password";
inline constexpr const char* kUpgradeFileDoesNotExist = "File Does Not Exist";
inline constexpr const char* kUpgradeNotAligned = "File size of 0X%x not 32 bit aligned";
// The byte counts are shown as signed 32-bit numbers: a larger image could
// not be reported, and no controller program comes near it.
inline constexpr const char* kUpgradeTooLarge = "File size of 0X%llx too large to upgrade";
inline constexpr uint32_t kUpgradeMaxSize = 0x7FFFFFFC;
inline constexpr const char* kUpgradeStatusInitial = "UPGRADE STATUS";
inline constexpr const char* kUpgradeProgressText = "UPGRADING: %d of %d bytes transferred";
inline constexpr const char* kUpgradeCompletedText = "Upgrade Completed (%d bytes)";
inline constexpr const char* kUpgradeChecksumText = "Upgrade CheckSum Error (%d bytes)";
inline constexpr const char* kUpgradeUnknownText = "Unknown status (%d)";

// The accepted upgrade passwords: a comma-separated list under this key of
// KpxSys.ini of their crypt(3) hashes ("$6$salt$..."; `ServiceDiag
// --hash-password` makes one), never the words themselves. Without the key no
// password is accepted: the passwords are the site's, never the program's.
inline constexpr const char* kUpgradeSection = "SERVICE_DIAG";
inline constexpr const char* kUpgradePasswordsKey = "UpgradePasswords";

// The upgrade's status values, as the controller's reply sets them.
inline constexpr uint32_t kUpgradeIdle = 0;
inline constexpr uint32_t kUpgradeInProgress = 1;
inline constexpr uint32_t kUpgradeCompleted = 0xFEEDFACE;
inline constexpr uint32_t kUpgradeChecksumError = 0xDEADF00D;
inline constexpr uint32_t kUpgradeOtherReply = 0xDEADF000;
// The controller's reply bytes.
inline constexpr uint8_t kUpgradeReplyDone = 0x20;
inline constexpr uint8_t kUpgradeReplyChecksum = 0x40;

// One display-list record: the words the controller takes.
struct ListRecord {
  uint16_t x = 0, y = 0, laser = 0, dwell = 0;
  friend bool operator==(const ListRecord&, const ListRecord&) = default;
};

// A display list as the console holds it: the five header words and the records.
struct ConsoleList {
  std::array<uint16_t, 5> header{};
  std::vector<ListRecord> records;
  std::vector<uint16_t> Words() const;
};

// The built-in test patterns, for a system type (2, 4 and 5 take the second variant).
ConsoleList SmallStepsPattern();
ConsoleList DiagonalLinePattern(int systemType);
ConsoleList MultiStepPattern(int systemType);

// laserdetails.dat: what the console takes from it, or its defaults.
struct LaserDetails {
  int cadDwell = 75;
  int slowMotionSpeed = 1500;
  int zoomRatio = 50;
  int fillDwell = 1;
};
// Reads the file (Windows spelling); a file that cannot be opened, or that
// ends before a number, leaves the defaults from that number on.
LaserDetails ReadLaserDetails(std::string_view path = kLaserDetailsPath);

// The system type of KpxSys.ini: the number after the first three characters
// of SystemType ("KPX2" 2, "KPX10" 10); 0 when missing.
int ReadSystemType();
bool IsCompactType(int systemType);  // 2, 4, 5

// A comma-separated list of password hashes under section/key of
// KpxSys.ini, blanks around each trimmed, empty entries dropped.
std::vector<std::string> ReadPasswordHashes(const char* section, const char* key);
// The accepted upgrade passwords' hashes: [SERVICE_DIAG] UpgradePasswords.
std::vector<std::string> ReadUpgradePasswords();

// True when typed is one of the accepted passwords: its crypt(3) hash under a
// stored hash's salt equals that hash exactly. An entry that is not a crypt
// hash (a password written in the clear) accepts nothing.
bool IsUpgradePassword(const std::string& typed, const std::vector<std::string>& hashes);

// The crypt(3) hash (SHA-512, fresh salt) to store for a password; empty when
// the system cannot make one.
std::string HashUpgradePassword(const std::string& password);

// The programs' --hash-password: one line of standard input, without its line
// end (lower-cased when the word is accepted in several spellings), hashed
// and printed for the settings; complaints go to standard error under the
// program's name. The exit status: 0 printed, 1 no hashing here, 2 no word.
int PrintPasswordHash(const char* program, bool lowerCase);

// What the upgrade state shows in the status field: the in-progress line
// counts progress and W in bytes (4 per word).
std::string UpgradeStatusText(uint32_t status, uint32_t progress, uint32_t words);

// The upgrade state as the status tick reads it.
struct UpgradeState {
  std::string path;
  uint32_t size = 0;     // file size, plus 2 when padded
  bool padded = false;
  uint32_t words = 0;    // W
  uint32_t progress = 0;
  uint32_t status = kUpgradeIdle;
};

// atoi: leading blanks, a sign, digits; anything else ends the number.
int ParseInt(std::string_view text);
// atof for the ratio fields.
double ParseReal(std::string_view text);

// The editable fields, as text.
struct ConsoleFields {
  std::string crossDelay, fovDelay, zoomRatio, slowMotionSpeed;
  std::string allDelay, cadDelay, fillDelay;
  std::string xStep, yStep, hor, vert;
  std::string focusStepCount, focusMoveTo;
  std::string cadIndex, listPath;
  std::string scanRatio, searchRatio;
  std::array<std::string, 6> portWrite;  // port 0 first
  bool overRide = false;                 // check box OverRide
  bool newDacs = false;                  // check box New DACs
  std::string upgradePassword, upgradePath;
};

// The read-only displays and the check marks.
struct ConsoleDisplays {
  std::string version;
  std::string galvoX, galvoY;
  std::array<std::string, 6> portRead;
  std::string focusPosition = "Unknown";
  std::string focusTravel = "Total Travel";
  std::string focusSwitches = "???";
  std::string retro = "???";
  std::string dacStatus, dacX, dacY;
  std::string debugCaption = "Debug On";
  std::string upgradeStatus = kUpgradeStatusInitial;
  bool allCheck = false, cadCheck = false, fillCheck = false;
};

// The values the operations act on, parsed from the fields.
struct ConsoleValues {
  int crossDelay = 0, fovDelay = 0, zoomRatio = 0, slowMotionSpeed = 0;
  int allDelay = 0, cadDelay = 0, fillDelay = 0;
  int xStep = 0, yStep = 0, hor = 0, vert = 0;
  int focusStepCount = 0, focusMoveTo = 0, cadIndex = 0;
};

enum class DacStatus { kTesting = 0, kError = 1, kPassed = 2 };
struct DacTestState {
  bool started = false;
  DacStatus status = DacStatus::kTesting;
  int x = 0, y = 0;
};

class ServiceConsole {
 public:
  using MessageSink = std::function<void(const std::string&)>;

  // The head is the program's; its driver is opened by Start().
  explicit ServiceConsole(hw::Head& head, MessageSink messages = {});
  ~ServiceConsole();
  ServiceConsole(const ServiceConsole&) = delete;
  ServiceConsole& operator=(const ServiceConsole&) = delete;

  // Start-up: delay flags off, InitPorts, laserdetails.dat, the fields at
  // their initial values (the system type picks the pattern delays).
  void Start();

  ConsoleFields& fields() { return fields_; }
  const ConsoleDisplays& displays() const { return displays_; }
  const ConsoleValues& values() const { return values_; }
  // The last message box's text (empty when none was shown).
  const std::string& lastMessage() const { return lastMessage_; }
  const ConsoleList& list() const { return list_; }
  bool ListLoaded() const { return listCadDwell_ != 0 && listFillDwell_ != 0; }
  int ListCadDwell() const { return listCadDwell_; }
  int ListFillDwell() const { return listFillDwell_; }
  const std::vector<int>& CadPoints() const { return cadPoints_; }
  int CurrentCadIndex() const { return cadCurrent_; }
  int DebugState() const { return debugState_; }
  bool DelayFlag(int which) const { return which == 0 ? allFlag_ : which == 1 ? cadFlag_ : fillFlag_; }

  // The status tick: fields into values, the port read-backs, the retro and
  // the focus switch displays.
  void Tick();
  void ParseFields();

  // Controller.
  void GetEmbeddedVersion();  // Get Embd Ver
  void Initialize();          // Initialize
  void ResetEc();             // Reset EC
  void CenterCross();
  void FieldOfView();
  void Pause();
  void Continue();
  void ZoomOn();
  void ZoomOff();
  void SlowMotionOn();
  void SlowMotionOff();
  void LaserOn();
  void LaserOff();
  void DebugToggle();  // Debug On

  // Delay modes.
  void ResetDelays();  // Reset
  void SetAll();
  void SetCadPoint();
  void SetFillPoint();

  // Downloads.
  void SmallSteps();
  void MultiStep();
  void DiagLine();
  void DefaultList();    // Default DL
  void LoadListFile();   // Pathname for DL

  // Galvos.
  void LaserPoint();
  void UpdatePosition();  // Update Current Laser Position
  void CenterLaser();
  void StepLeft();   // "<---": X + X step
  void StepRight();  // "--->": X - X step
  void StepUp();     // "^": Y + Y step
  void StepDown();   // "V": Y - Y step
  void NextXStep();  // X Sp
  void NextYStep();  // Y Sp

  // Ports.
  void ReadPorts();   // Read
  void WritePorts();  // Write
  void ZeroPorts();   // Zero

  // Focus.
  void CenterMotor();
  void MoveLeft();
  void MoveRight();
  void FindPosition();
  void MoveTo();
  void LeftEdge();
  void RightEdge();
  void ChangeSpeed();  // Change Spd

  // CAD points.
  void GotoCadPoint();
  void NextCadPoint();
  void PrevCadPoint();
  void NextPoint();
  void PreviousPoint();

  // DAC bit test: starts the walk on its own thread (a walk still running
  // is left to finish); DacTest() is what the 250 ms display shows.
  void CheckDacs();
  DacTestState DacTest() const;
  bool DacTestRunning() const { return dacRunning_.load(); }
  void WaitForDacTest();
  void ShowDacTest();  // the display timer's work

  // Emb Upg: the checks (a failed one shows its message box and sends
  // nothing), the controller told to begin, then the transfer on its own
  // thread. True when a transfer was started. A press while a transfer runs
  // is ignored: the controller takes one image at a time.
  bool EmbeddedUpgrade();
  UpgradeState Upgrade() const;
  bool UpgradeRunning() const { return upgradeRunning_.load(); }
  void WaitForUpgrade();
  // The one-second status tick: the status text into displays().upgradeStatus.
  // After a completed or checksum-error transfer it pauses 100 ms and returns
  // false: the tick stops there; otherwise true.
  bool ShowUpgrade();

  // Scan at the current galvo position; the result text is kept for View Target.
  void Scan();
  const std::string& ScanText() const { return scanText_; }
  // The View Target grid of the kept text, line by line.
  std::vector<std::string> TargetView() const;

  // The window's close box: ResetEcPorts before the dialog ends.
  void CloseFromSystemMenu();

  // What the remote command files do beyond the buttons.
  void CrossWithoutStop();        // cross delay, command 3
  void FieldOfViewWithoutStop();  // field-of-view delay, command 2
  void SendDebugState(int state); // the state shown from now on; the caption stays
  void Text(bool on);             // command 8 with 1 or 0
  // A step table entry as the step; the step button goes on from there.
  // false (nothing changed) for an index outside the table.
  bool SetXStepIndex(int index);
  bool SetYStepIndex(int index);
  bool SetFocusStepIndex(int index);
  void RefreshFocusSwitches();

 private:
  void Message(const std::string& text);
  void DownloadPattern(ConsoleList& pattern);
  void Download(const ConsoleList& list);
  void StepGalvo(int dx, int dy);
  void ShowPosition(uint16_t x, uint16_t y);
  bool LimitActive(bool left);
  int RunToLimit(bool left, int bound);
  void Steps(bool left, int count);
  bool RequireCadList();
  void MoveToRecord(std::size_t position);
  void DacWalk(bool newDacs);
  void RebuildCadPoints();
  void UpgradeTransfer(std::FILE* file);

  hw::Head& head_;
  MessageSink messages_;
  ConsoleFields fields_;
  ConsoleDisplays displays_;
  ConsoleValues values_;
  LaserDetails details_;
  std::string lastMessage_;

  bool allFlag_ = false, cadFlag_ = false, fillFlag_ = false;
  int debugState_ = 1;
  int xStepIndex_ = kGalvoStepStart, yStepIndex_ = kGalvoStepStart, focusStepIndex_ = 0;

  ConsoleList smallSteps_, diagLine_[2], multiStep_[2];
  ConsoleList list_;
  int listCadDwell_ = 0, listFillDwell_ = 0;
  int projectionRecords_ = 0;
  std::vector<int> cadPoints_;
  int cadCurrent_ = 0;
  int pointOffset_ = 0;

  scan::ScanState scanState_;
  std::string scanText_;

  mutable std::mutex dacMutex_;
  DacTestState dac_;
  std::atomic<bool> dacRunning_{false};
  std::atomic<bool> dacStop_{false};
  std::thread dacThread_;

  // Set before the transfer thread starts and read-only while it runs.
  UpgradeState upgrade_;
  std::atomic<uint32_t> upgradeProgress_{0};
  std::atomic<uint32_t> upgradeStatus_{kUpgradeIdle};
  std::atomic<bool> upgradeRunning_{false};
  std::atomic<bool> upgradeStop_{false};  // the console is going away
  std::thread upgradeThread_;
};

}  // namespace kpx::servicediag
