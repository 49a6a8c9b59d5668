// The command transport record: one class for a command read from a command
// file and for the response written back, with the argument reader every
// handler uses and the optional per-command log records.
//
// File paths given to ReadCommandFile and WriteResponse are native paths
// that the transport built inside the command directory; log paths may be
// Windows-spelled (they go through the platform's path mapping).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kpx::protocol {

inline constexpr size_t kMaxCommandText = 65536;
inline constexpr size_t kArgumentLineSize = 4096;  // a longer line is cut at 4095
inline constexpr size_t kFileLineSize = 65536;     // lines of a command file read at once
inline constexpr std::string_view kEndMarker = "EOD";
inline constexpr std::string_view kEndMarkerLine = "EOD\n";

class CommandRecord {
 public:
  int32_t resultCode = -1;
  int32_t refusalFlag = 0;
  int32_t argumentCursor = 0;
  int32_t commandCode = -1;
  bool loggingOn = false;
  bool timeStampedRecords = false;
  std::string body;
  std::string clientName;
  std::string commandText;
  std::string logPath;

  void ResetRecord();
  void SetClientName(std::string_view text);
  // Keeps at most kMaxCommandText characters, drops a final line feed,
  // upper-cases, and looks the text up in the command table.
  void SetCommandText(std::string_view text);
  void AppendBody(std::string_view text);
  void ClearBody();

  // The body from the argument cursor up to the next line feed (cut at
  // kArgumentLineSize - 1 characters); the cursor moves past the line. At the
  // end of the body the line is empty and the result 0, which handlers take
  // as a missing argument.
  int NextArgumentLine(std::string& line);

  // Reads a command file with the waits for the file and for the end marker.
  // Returns the number of body lines minus one, 0 when the file cannot be
  // opened, -2 when it is empty.
  int ReadCommandFile(const std::string& path, int32_t commandCounter);

  // Writes the response under temporaryPath and renames it to responsePath,
  // so a client sees the response only when it is complete. Quiet commands
  // get no response file.
  void WriteResponse(const std::string& responsePath, const std::string& temporaryPath,
                     int32_t commandCounter);

  // The per-command log records (request and response copies).
  void SetLogPath(std::string_view path);
  void WriteRecord(int32_t commandCounter) const;
  void WriteErrorRecord(int number) const;
  void DeleteLogFile() const;
};

}  // namespace kpx::protocol
