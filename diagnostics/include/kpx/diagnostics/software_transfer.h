// Loading a new embedded controller program: the transfer that the window
// "Loading Embedded Software" runs on a thread of its own, and the accepted
// upgrade passwords.
//
// The transfer sends the file length as two words, then the file in groups
// of four bytes (the last group padded with zeros), then the four 8-bit sums
// of the bytes in each group position; it succeeds exactly when the last
// exchange reports status 0x20 with no error bits.
//
// An empty file is refused: it is no program.
//
// Threads: the window reads the progress (bytes sent, length, running,
// result) and the thread reads the cancel flag under one lock. Messages are
// raised on the transfer's thread; the window's sink forwards them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kpx::diagnostics {

class ControllerLink;

// A message box: text and caption.
using MessageSink = std::function<void(const std::string& text, const std::string& caption)>;

struct TransferProgress {
  long sent = 0;          // bytes
  long length = 0;        // the file length, 0 until read
  bool running = false;
  bool finished = false;
  bool success = false;
  uint16_t lastResult = 0;  // of the last exchange
};

class SoftwareTransfer {
 public:
  SoftwareTransfer(std::shared_ptr<ControllerLink> link, std::string path, MessageSink messages);
  ~SoftwareTransfer();  // sets the cancel flag and waits for the thread
  SoftwareTransfer(const SoftwareTransfer&) = delete;
  SoftwareTransfer& operator=(const SoftwareTransfer&) = delete;

  void Start();
  TransferProgress Progress() const;
  // Sets the cancel flag and waits up to waitMs for the thread; true when it
  // ended. A thread still inside an exchange notices the flag at its next
  // group (every exchange is bounded by its acknowledge waits) and is joined
  // when the object goes away.
  bool Cancel(int waitMs = 500);
  // Runs the transfer on the caller's thread (Start runs this on its own).
  void Run();

  // "Sent %ld of %ld bytes." and "%u%% Complete" for a progress state.
  static std::string BytesText(const TransferProgress& p);
  static std::string PercentText(const TransferProgress& p);

 private:
  bool Cancelled() const;
  void Finish(bool success, uint16_t lastResult);
  void Sent(long bytes);

  std::shared_ptr<ControllerLink> link_;
  std::string path_;
  MessageSink messages_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  TransferProgress progress_;
  bool cancel_ = false;
  std::thread thread_;
};

// The accepted upgrade passwords: the crypt(3) hash of the site's word under
// [DIAGNOSTICS] UpgradePassword in KpxSys.ini (several may be listed, comma
// separated). A typed password is accepted when it is all lower case, has
// an initial capital or is all capitals and its lower-case form hashes to a
// listed entry. Without the key no password is accepted.
inline constexpr const char* kPasswordSection = "DIAGNOSTICS";
inline constexpr const char* kPasswordKey = "UpgradePassword";
// Whether the path names a file that opens and holds data to send: a folder
// or a device opens too, but is no program image.
bool OpensAsProgramImage(const std::string& path);

std::vector<std::string> ReadUpgradePasswordHashes();
bool IsAcceptedUpgradePassword(const std::string& typed, const std::vector<std::string>& hashes);

}  // namespace kpx::diagnostics
