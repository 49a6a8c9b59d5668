// An open file that closes itself, and the one way to open a file whose name
// came from outside (a client, a job): only a regular file is opened, and
// asking never blocks.
//
// File owns a std::FILE*: it closes it when it goes out of scope, also when an
// exception passes through, and it moves but never copies. Everything that
// reads or writes through it uses the C stdio calls on get().
//
// OpenRegularFile() refuses a directory, a FIFO, a socket and a device (say
// /dev/zero) without reading from them or waiting for them: the name is
// checked before it is opened, opened with O_NONBLOCK (a FIFO without a
// writer cannot hold the open) and checked again on the open descriptor, so a
// name swapped for a FIFO in between is refused as well. A symbolic link is
// followed; what it leads to must be a regular file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace kpx::platform {

class File {
 public:
  File() noexcept = default;
  // Takes ownership of f (nullptr gives a closed File).
  explicit File(std::FILE* f) noexcept : f_(f) {}
  ~File() { Close(); }

  File(File&& other) noexcept : f_(std::exchange(other.f_, nullptr)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      f_ = std::exchange(other.f_, nullptr);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // fopen() of the mapped path (Windows-spelled or native), any kind of file,
  // as OpenFile() in fs.h.
  static File Open(std::string_view path, const char* mode);
  // A new, empty file under path, as OpenFileAnew() in fs.h.
  static File Anew(std::string_view path);

  std::FILE* get() const noexcept { return f_; }
  explicit operator bool() const noexcept { return f_ != nullptr; }

  // Gives the FILE* up without closing it.
  std::FILE* release() noexcept { return std::exchange(f_, nullptr); }

  // Closes now. False when fclose reported an error (a buffered write that
  // failed late, a full disk); true when it closed cleanly or was not open.
  bool Close() noexcept;
  // Writes every byte of bytes; false when the file is closed or a write
  // came up short.
  bool WriteAll(std::string_view bytes) noexcept;

 private:
  std::FILE* f_ = nullptr;
};

// A file that replaces another whole: it is written under a temporary name
// beside the target (the target's name + kReplacementSuffix) and renamed
// over the target by Commit(). A writer killed, or a disk that fills up,
// before the rename leaves the old file as it was, never a short or empty
// one; a reader sees the old file or the new one. The files that keep a
// site's results are written this way. Destroyed without Commit(), the
// temporary is removed and the target stays.
class ReplacementFile {
 public:
  // Opens the temporary for writing; check operator bool.
  explicit ReplacementFile(std::string_view path);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  std::FILE* get() const noexcept { return file_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(file_); }

  // Flushes and closes the temporary and renames it over the target. False,
  // the target left as it was, when a write failed on the way or now.
  bool Commit();

 private:
  std::string target_;
  std::string temporary_;
  File file_;
};

inline constexpr const char* kReplacementSuffix = ".kpxnew";

enum class OpenFailure {
  kNone,
  kCannotOpen,  // missing, no permission, a bad name
  kNotRegular,  // exists, but is a directory, a FIFO, a socket or a device
};

// Opens path (Windows-spelled or native, mapped by NativePath) for reading in
// binary mode when it is a regular file. A closed File on failure, with the
// reason in *failure when failure is not nullptr.
File OpenRegularFile(std::string_view path, OpenFailure* failure = nullptr);
// The same for a path that is native already (built from a directory
// listing): no mapping, so no look at each folder on the way.
File OpenNativeRegularFile(const std::string& nativePath, OpenFailure* failure = nullptr);

}  // namespace kpx::platform
