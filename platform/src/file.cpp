#include "kpx/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kpx/platform/fs.h"

namespace kpx::platform {

File File::Open(std::string_view path, const char* mode) { return File(OpenFile(path, mode)); }

File File::Anew(std::string_view path) { return File(OpenFileAnew(path)); }

bool File::WriteAll(std::string_view bytes) noexcept {
  if (f_ == nullptr) return false;
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size();
}

bool File::Close() noexcept {
  if (f_ == nullptr) return true;
  const bool closed = std::fclose(f_) == 0;
  f_ = nullptr;
  return closed;
}

ReplacementFile::ReplacementFile(std::string_view path)
    : target_(NativePath(path)), temporary_(target_ + kReplacementSuffix) {
  // A temporary left by a writer that was killed goes first.
  ::unlink(temporary_.c_str());
  file_ = File(std::fopen(temporary_.c_str(), "wb"));
}

ReplacementFile::~ReplacementFile() {
  if (!file_) return;
  file_.Close();
  ::unlink(temporary_.c_str());
}

bool ReplacementFile::Commit() {
  if (!file_) return false;
  const bool written = std::ferror(file_.get()) == 0;
  if (file_.Close() && written && ::rename(temporary_.c_str(), target_.c_str()) == 0) return true;
  ::unlink(temporary_.c_str());
  return false;
}

File OpenRegularFile(std::string_view path, OpenFailure* failure) {
  return OpenNativeRegularFile(NativePath(path), failure);
}

File OpenNativeRegularFile(const std::string& native, OpenFailure* failure) {
  OpenFailure ignored;
  OpenFailure& why = failure != nullptr ? *failure : ignored;
  // The first look keeps devices from being opened at all (opening some has
  // effects of its own); the second one, on the descriptor, closes the gap
  // in which the name could have been replaced.
  struct stat st{};
  if (::stat(native.c_str(), &st) != 0) {
    why = OpenFailure::kCannotOpen;
    return File();
  }
  if (!S_ISREG(st.st_mode)) {
    why = OpenFailure::kNotRegular;
    return File();
  }
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = OpenFailure::kCannotOpen;
    return File();
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = OpenFailure::kNotRegular;
    return File();
  }
  // O_NONBLOCK stays: it changes nothing for a regular file.
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    ::close(fd);
    why = OpenFailure::kCannotOpen;
    return File();
  }
  why = OpenFailure::kNone;
  return File(f);
}

}  // namespace kpx::platform
