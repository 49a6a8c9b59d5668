// A projector as the operator's station reaches it: one LumenarLaser with its
// own data root, spoken to through command files alone under the station's
// client name, as any other client would. An exchange answers with what
// happened in values (answered, refused, no server, time-out) and, when a
// command failed, the words a person needs: the meaning of the result code
// from the command reference and the lines the server logged while it ran.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kpx/protocol/client.h"

namespace kpx::station {

inline constexpr const char* kStationClientName = "STATION";

// Waits for an answer: an ordinary command, and a target scan, which moves
// the galvos over a whole search box. Generous on purpose: a server that
// stops is noticed by its lock long before these run out.
inline constexpr uint32_t kCommandTimeoutMs = 30000;
inline constexpr uint32_t kScanTimeoutMs = 120000;

struct Answer {
  enum class Kind { kAnswered, kNoServer, kTimedOut, kNotSent };
  Kind kind = Kind::kNotSent;
  std::string command;
  protocol::Response response;
  int result = 0;                     // the command's own result (some answer it in the body)
  std::vector<std::string> body;      // the lines after command, refusal flag and result code
  std::vector<std::string> logLines;  // what the server logged on this command, when it failed
  std::string explanation;            // in words, empty when it worked

  bool answered() const { return kind == Kind::kAnswered; }
  bool refused() const { return answered() && response.refusalFlag != 0; }
  bool ok() const { return answered() && !refused() && result == 0; }
  // The explanation and the log lines as one text for a person.
  std::string Reason() const;
};

class Connection {
 public:
  explicit Connection(std::string root, std::string clientName = kStationClientName);

  const std::string& root() const { return root_; }
  const std::string& clientName() const { return clientName_; }
  // The command directory of this root, ending in '/'.
  std::string DataDirectory() const;
  std::string LogPath() const;

  // Whether a LumenarLaser holds this root's single-instance lock.
  bool ServerRunning() const;

  // Sends one command and waits for its answer; while it waits it watches the
  // server's lock, so that a server that stops ends the wait at once (the
  // command is withdrawn). Exchanges are taken one at a time: the heartbeat
  // and an alignment may share the connection from two threads.
  Answer Exchange(std::string_view command, const std::vector<std::string>& argLines = {},
                  uint32_t timeoutMs = kCommandTimeoutMs);

  // The last line of the server's log that reports an error or a warning.
  std::string LastErrorLine() const;

 private:
  std::string root_;
  std::string clientName_;
  std::mutex exchange_;
  protocol::CommandClient client_;
};

// The lines of a response after the command, the refusal flag and the code.
std::vector<std::string> BodyLines(const std::string& responseText);

}  // namespace kpx::station
