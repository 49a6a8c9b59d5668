/*
 * Sends one command at a time to the server through its data directory and turns whatever happens
 * into an Answer an operator can read. Exchange looks at the server's lock, sends, then waits in
 * short slices; the outcome sets the kind, an answer fills result and body, a failed result adds
 * log lines, and Explain words it last. One mutex spans the exchange, so threads sharing a
 * Connection take turns. LastErrorLine reads the log without that mutex.
 */
#include "kpx/station/connection.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "answer_report.h"
#include "kpx/platform/system.h"
#include "kpx/protocol/file_names.h"

namespace kpx::station {
namespace {

// How often a waiting exchange looks at the server's lock.
constexpr uint32_t kLockCheckMs = 250;
// The end of the log that is read for its last error line.
constexpr std::streamoff kLogTailBytes = 64 * 1024;

std::string UpperCase(std::string_view s) {
  std::string u(s);
  std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return u;
}

// An empty string means success. A refusal is tested before the result, so it is worded as a
// matter of ownership whatever number came with it.
std::string Explain(const Answer& a, const std::string& clientName) {
  switch (a.kind) {
    case Answer::Kind::kNoServer:
      return "No LumenarLaser is running for this data root: start the server, then try again.";
    case Answer::Kind::kTimedOut:
      return "The server did not answer " + a.command + " in time: it may be busy or hung; look at its log.";
    case Answer::Kind::kNotSent:
      return "The command file for " + a.command + " could not be written in the data directory.";
    case Answer::Kind::kAnswered: break;
  }
  if (a.refused()) {
    const std::string owner = a.body.empty() || a.body[0].empty() ? "another client" : a.body[0];
    return "Refused: " + owner + " owns the projector, so " + a.command + " did not run. Take the projector over (" +
           clientName + " becomes its owner) and try again.";
  }
  if (a.result == 0) return {};
  // The command reference's meaning reads "result N for COMMAND: ...".
  std::string text = protocol::ExplainResponse(a.response, a.command);
  if (text.empty()) text = "result " + std::to_string(a.result) + " for " + a.command;
  // The body often says why in the server's own words ("False" and a reason).
  for (const std::string& line : a.body)
    if (!line.empty() && line != "False") return text + " (" + line + ")";
  return text;
}

}  // namespace

std::string Answer::Reason() const {
  std::string text = explanation;
  if (!logLines.empty()) {
    text += "\nThe server logged:";
    for (const std::string& line : logLines) text += "\n  " + line;
  }
  return text;
}

// Drops the first three lines and keeps the rest, blank ones included, because callers read the
// body by position. "a\r\nb\r\nc\r\nd\r\n" gives just "d"; three lines or fewer give an empty
// body.
std::vector<std::string> BodyLines(const std::string& responseText) {
  std::vector<std::string> lines;
  std::istringstream in(responseText);
  int n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (n >= 3) lines.push_back(line);
  }
  return lines;
}

// client_ is built from DataDirectory(), which reads root_, so the class must declare root_ and
// clientName_ ahead of client_.
Connection::Connection(std::string root, std::string clientName)
    : root_(std::move(root)), clientName_(std::move(clientName)), client_(DataDirectory(), clientName_) {}

std::string Connection::DataDirectory() const { return root_ + "/c/DEZOD/Data/"; }

std::string Connection::LogPath() const { return kpxcmd::LogPathFor(DataDirectory()); }

bool Connection::ServerRunning() const {
  return platform::NamedMutexTakenIn(root_, protocol::kServerInstanceMutex);
}

Answer Connection::Exchange(std::string_view command, const std::vector<std::string>& argLines,
                            uint32_t timeoutMs) {
  std::lock_guard<std::mutex> lock(exchange_);
  Answer a;
  a.command = UpperCase(command);
  if (!ServerRunning()) {
    a.kind = Answer::Kind::kNoServer;
  } else {
    client_.Withdraw();  // a command left by a cancelled wait
    if (client_.Send(protocol::CommandFileText(a.command, argLines)) != protocol::SendStatus::kSent) {
      a.kind = Answer::Kind::kNotSent;
    } else {
      // Stands unless the loop finds an answer or a released lock before the deadline.
      a.kind = Answer::Kind::kTimedOut;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      while (std::chrono::steady_clock::now() < deadline) {
        if (auto r = client_.Await(kLockCheckMs)) {
          a.kind = Answer::Kind::kAnswered;
          a.response = std::move(*r);
          break;
        }
        // Looked at only after Await came back empty, so an answer that has already arrived wins
        // over a server that has since stopped.
        if (!ServerRunning()) {
          a.kind = Answer::Kind::kNoServer;
          break;
        }
      }
      // Takes the unanswered command back while the mutex is still held, before another exchange
      // can begin.
      if (a.kind != Answer::Kind::kAnswered) client_.Withdraw();
    }
  }
  if (a.answered()) {
    a.result = kpxcmd::CommandResult(a.response, a.command);
    a.body = BodyLines(a.response.text);
    if (!a.refused() && a.result != 0) a.logLines = kpxcmd::ReadCommandLogLines(LogPath(), a.command).lines;
  }
  a.explanation = Explain(a, clientName_);
  return a;
}

std::string Connection::LastErrorLine() const {
  std::ifstream in(LogPath(), std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A log of 100000 bytes is read from 100000 - 65536 = 34464, a shorter one from 0. The start may
  // fall inside a line, so the first line read can be a fragment.
  in.seekg(std::max<std::streamoff>(0, size - kLogTailBytes));
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("ERROR") != std::string::npos || line.find("Error") != std::string::npos ||
        line.find("WARNING") != std::string::npos)
      last = line;
  }
  return last;
}

}  // namespace kpx::station
