/*
 * Sends a program file to the head's controller on a worker thread and reports how far it has got.
 * Run reads and checks the file before it touches the controller, then resets the controller if
 * needed, announces the length, and sends groups of four bytes followed by their sums. Progress,
 * Cancel and the destructor meet the worker through one mutex, which guards the progress and the
 * cancel flag. Each way out of Run ends in Finish, which wakes a waiting Cancel. The upgrade
 * password check at the end stands apart from the transfer.
 */
#include "kpx/diagnostics/software_transfer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <sys/stat.h>

#include "kpx/diagnostics/hardware.h"
#include "kpx/hw/port_map.h"
#include "kpx/platform/file.h"
#include "kpx/platform/fs.h"
#include "kpx/servicediag/console.h"

namespace kpx::diagnostics {
namespace {

constexpr const char* kFileCaption = "File Open Error";
// A number of status reads, not a time.
constexpr int kResetStatusReads = 5000;
// The largest image whose length and whole groups the two 16-bit length
// words carry, and which is read into memory whole.
constexpr long kLargestImage = 0x7FFFFFFC;

// Asks about the open stream, not the name, so the answer holds for the very file that is then
// read.
bool IsRegularFile(std::FILE* f) {
  struct stat st {};
  return ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

// Text beyond 255 characters is cut off.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

bool HasError(uint16_t result) { return (result & kErrorBits) != 0; }

}  // namespace

// The shared link keeps the port driver open for as long as this object lives.
SoftwareTransfer::SoftwareTransfer(std::shared_ptr<ControllerLink> link, std::string path, MessageSink messages)
    : link_(std::move(link)), path_(std::move(path)), messages_(std::move(messages)) {}

// The lock is released before the join, because the worker needs the mutex to see the flag and to
// finish. The join is required since the worker uses this object.
SoftwareTransfer::~SoftwareTransfer() {
  {
    std::lock_guard hold(mutex_);
    cancel_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

// The running flag is set before the thread exists, so a Progress call right after Start already
// sees it. Call it once per object: assigning to a std::thread that is still joinable ends the
// program.
void SoftwareTransfer::Start() {
  {
    std::lock_guard hold(mutex_);
    progress_.running = true;
  }
  thread_ = std::thread([this] { Run(); });
}

TransferProgress SoftwareTransfer::Progress() const {
  std::lock_guard hold(mutex_);
  return progress_;
}

bool SoftwareTransfer::Cancelled() const {
  std::lock_guard hold(mutex_);
  return cancel_;
}

// Returns whether the worker finished within the wait. On false the request still stands, and the
// worker meets it before its next group.
bool SoftwareTransfer::Cancel(int waitMs) {
  std::unique_lock hold(mutex_);
  cancel_ = true;
  return ended_.wait_for(hold, std::chrono::milliseconds(waitMs), [this] { return progress_.finished; });
}

void SoftwareTransfer::Sent(long bytes) {
  std::lock_guard hold(mutex_);
  progress_.sent = bytes;
}

void SoftwareTransfer::Finish(bool success, uint16_t lastResult) {
  {
    std::lock_guard hold(mutex_);
    progress_.running = false;
    progress_.finished = true;
    progress_.success = success;
    progress_.lastResult = lastResult;
  }
  ended_.notify_all();
}

// Runs on the worker thread, and so do the calls to messages_; a sink that touches the window must
// hand the text over itself.
void SoftwareTransfer::Run() {
  {
    std::lock_guard hold(mutex_);
    progress_.running = true;
  }
  auto message = [this](const std::string& text, const char* caption) {
    if (messages_) messages_(text, caption);
  };

  // 1. The file, whole.
  std::vector<uint8_t> bytes;
  {
    errno = 0;
    platform::File f(platform::OpenFile(path_, "rb"));
    if (f.get() && !IsRegularFile(f.get())) {
      // The stream is closed first, because closing may change errno.
      f = platform::File(nullptr);
      errno = EISDIR;  // a folder or a device opens here, but holds no program
    }
    if (!f.get()) {
      message(Format("File could not be opened: %d\n", errno), kFileCaption);
      return Finish(false, 0);
    }
    // If the size cannot be found the length becomes 0, and the file is refused below as empty.
    long length = -1;
    if (std::fseek(f.get(), 0, SEEK_END) == 0) length = std::ftell(f.get());
    std::rewind(f.get());
    if (length < 0) length = 0;
    // The length travels as two 16-bit words, and the image is held whole.
    if (length > kLargestImage) {
      message(Format("File could not be read: %ld bytes are too many to upgrade\n", length), kFileCaption);
      return Finish(false, 0);
    }
    bytes.resize(static_cast<std::size_t>(length));
    const std::size_t got = length > 0 ? std::fread(bytes.data(), 1, bytes.size(), f.get()) : 0;
    if (got < bytes.size()) {
      message(Format("File could not be read: buffer length mismatch, Buffer Length = %d and File Length = %d\n",
                     static_cast<int>(got), static_cast<int>(length)),
              kFileCaption);
      return Finish(false, 0);
    }
    // An empty image would reach the controller as a valid program of no
    // bytes and leave it with nothing to run.
    if (length == 0) {
      message("File could not be read: the file is empty\n", kFileCaption);
      return Finish(false, 0);
    }
    std::lock_guard hold(mutex_);
    progress_.length = length;
  }
  const auto length = static_cast<uint32_t>(bytes.size());

  ControllerLink& ec = *link_;
  PortDriver& port = ec.port();
  uint16_t last = 0;
  bool ok = true;
  try {
    // 2. A controller that is not waiting at power-up is reset first.
    if (ec.Status() != hw::kEcStatusPowerUp) {
      // The low byte alone is compared here, so time-out bits do not matter; the polling that
      // follows decides.
      last = ec.Reset();
      bool ready = (last & 0xFF) == hw::kEcStatusPowerUp;
      for (int i = 0; i < kResetStatusReads && !ready; ++i) ready = ec.Status() == hw::kEcStatusPowerUp;
      if (!ready) {
        message("Unable to reset the embedded processor", "EC Reset Error");
        ok = false;
      }
    }
    // 3. Acknowledge, begin, the length.
    if (ok) ok = (last = ec.Exchange(hw::kEcAckPowerUp, 0, 0)) == hw::kEcStatusPowerUp;
    // The whole word is compared, so a time-out bit fails this step as well as a wrong status.
    if (ok) ok = (last = ec.Exchange(hw::kEcBeginUpgrade, 0, 0)) == hw::kEcStatusDownload;
    // The high word goes first, and the length is that of the file without padding: 6 bytes go as
    // 0 and 6.
    if (ok) ok = !HasError(last = ec.Exchange(0, static_cast<uint16_t>(length >> 16),
                                             static_cast<uint16_t>(length & 0xFFFF)));
    // 4. The groups of four bytes, each byte position with its own sum.
    uint8_t sums[4] = {0, 0, 0, 0};
    for (uint32_t at = 0; ok && at < length; at += 4) {
      // Checked between groups, so an exchange once begun is completed.
      if (Cancelled()) {
        ok = false;
        break;
      }
      // A short last group is filled with zeros, which leave the sums unchanged.
      uint8_t b[4] = {0, 0, 0, 0};
      for (uint32_t k = 0; k < 4 && at + k < length; ++k) b[k] = bytes[at + k];
      // Each sum wraps at 256.
      for (int k = 0; k < 4; ++k) sums[k] = static_cast<uint8_t>(sums[k] + b[k]);
      last = ec.Exchange(0, static_cast<uint16_t>(b[0] << 8 | b[1]), static_cast<uint16_t>(b[2] << 8 | b[3]));
      // An error ends the loop, and sent stays at the last group that got through.
      if (HasError(last)) ok = false;
      else Sent(static_cast<long>(at) + 4);
    }
    // 5. The sums, the controller's verdict, and a restart into the new program.
    if (ok) {
      // For the bytes 1 to 6 the sums are 6, 8, 3 and 4, sent as 0x0608 and 0x0304.
      last = ec.Exchange(0, static_cast<uint16_t>(sums[0] << 8 | sums[1]), static_cast<uint16_t>(sums[2] << 8 | sums[3]));
      if (!HasError(last)) {
        last = ec.Exchange(0, 0, 0);
        if (!HasError(last)) {
          // The result is not stored in last, which must keep the controller's verdict for Finish.
          ec.Reset();
          ec.Initialise();
        }
      }
    }
    // 6. The ports at rest.
    port.WriteByte(hw::kPortCommand, 0);
    // Reached after a failed or cancelled transfer too.
    port.WriteWord(hw::kPortDataLsb, 0);
  } catch (const hw::PortError& e) {
    message(DescribeError(e), "Hardware Error");
    ok = false;
  } catch (const std::exception& e) {
    message(std::string("The transfer failed: ") + e.what(), "Hardware Error");
    ok = false;
  }
  // Both parts are needed: an error in the sums or the verdict leaves ok true and shows only in
  // last.
  Finish(ok && last == hw::kEcStatusUpgradeDone, last);
}

// The total is rounded up to whole groups, as sent is: 6 bytes give 8.
std::string SoftwareTransfer::BytesText(const TransferProgress& p) {
  const long total = (p.length + 3) / 4 * 4;
  return Format("Sent %ld of %ld bytes.", p.sent, total);
}

// Measured against the unpadded length, so the last group can pass 100: 8 * 100 / 6 = 133 is cut
// to 100.
std::string SoftwareTransfer::PercentText(const TransferProgress& p) {
  unsigned percent = 0;
  if (p.length > 0) percent = static_cast<unsigned>(std::min<long>(p.sent * 100 / p.length, 100));
  return Format("%u%% Complete", percent);
}

bool OpensAsProgramImage(const std::string& path) {
  platform::File f(platform::OpenFile(path, "rb"));
  return f.get() && IsRegularFile(f.get());
}

std::vector<std::string> ReadUpgradePasswordHashes() {
  return servicediag::ReadPasswordHashes(kPasswordSection, kPasswordKey);
}

// Accepts a word in lower case, in upper case or with a leading capital, and compares its
// lower-case form with the hashes. "kPx" is refused before any hash is tried. The check for empty
// text also guards capital[0].
bool IsAcceptedUpgradePassword(const std::string& typed, const std::vector<std::string>& hashes) {
  if (typed.empty()) return false;
  std::string lower, upper, capital;
  for (unsigned char c : typed) {
    lower += static_cast<char>(std::tolower(c));
    upper += static_cast<char>(std::toupper(c));
  }
  capital = lower;
  capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
  if (typed != lower && typed != upper && typed != capital) return false;
  return servicediag::IsUpgradePassword(lower, hashes);
}

}  // namespace kpx::diagnostics
