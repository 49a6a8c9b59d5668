/*
 * Maps client paths, with drive letters, backslashes and mixed letter case, onto the Linux file
 * system and does file work through the result. NativePath sits under the file operations: it
 * places drive c: at DataRoot()/c and looks up the real spelling of names on disk, so its answer
 * can change as files come and go. ResolveClientPath goes the other way, on text alone. A failed
 * call shows as a null stream, false or an empty list.
 */
#include "kpx/platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kpx/platform/file.h"

namespace kpx::platform {
namespace {

constexpr const char* kDefaultRoot = "/var/lib/lumenar";

bool HasDriveLetter(std::string_view p) {
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// The parts are views into p, so p's text must outlive them. Empty parts are dropped: "a//b\c/"
// gives a, b and c. The loop runs one step past the end to close a last part that has no separator
// after it.
std::vector<std::string_view> SplitComponents(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/' || p[i] == '\\') {
      if (i > start) parts.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// lstat looks at the name itself, so a dangling link still counts as an entry.
bool Exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of dir whose name equals name ignoring case, or name itself.
std::string MatchComponent(const std::string& dir, std::string_view name) {
  // The exact spelling wins, which matters when two entries differ only in case; it also spares
  // the directory scan.
  std::string exact = dir + "/" + std::string(name);
  if (Exists(exact)) return std::string(name);
  // An empty dir stands for the root: NativePath starts an absolute path that way.
  DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
  if (d == nullptr) return std::string(name);
  // Without a match the name stays as asked, so a file about to be created gets the caller's
  // spelling.
  std::string found(name);
  while (dirent* e = ::readdir(d)) {
    // The lengths must agree first: strncasecmp over name.size() bytes alone would let "job" match
    // "jobs.dat".
    if (std::strlen(e->d_name) == name.size() &&
        ::strncasecmp(e->d_name, name.data(), name.size()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

// Reads the environment on each call, so a changed KPX_ROOT counts from the next path on. Trailing
// slashes go, so that callers can append "/run" or "/c"; a lone "/" stays.
std::string DataRoot() {
  const char* root = std::getenv("KPX_ROOT");
  std::string r = (root != nullptr && *root != '\0') ? root : kDefaultRoot;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// Builds the path from left to right, matching a part inside the directory found so far. With the
// default root, "C:\JOBS\A.DAT" starts as /var/lib/lumenar/c, then finds an entry such as Jobs
// there, then a.dat inside Jobs.
std::string NativePath(std::string_view path) {
  std::string out;
  std::string_view rest = path;
  bool absolute = false;
  if (HasDriveLetter(path)) {
    out = DataRoot() + "/" + Lower(path[0]);
    rest = path.substr(2);
    absolute = true;
  } else if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
    absolute = true;
  }
  // Splitting loses a final separator, so it is noted here and put back at the end.
  const bool trailingSeparator = !rest.empty() && (rest.back() == '/' || rest.back() == '\\');
  for (std::string_view part : SplitComponents(rest)) {
    if (part == "." ) continue;
    if (part == "..") {
      out += "/..";
      continue;
    }
    const std::string& dir = out.empty() ? (absolute ? std::string() : std::string(".")) : out;
    std::string matched = MatchComponent(dir, part);
    // The first part of a relative path is looked up in "." but written without it, so "x/y" does
    // not become "./x/y".
    if (out.empty() && !absolute) {
      out = matched;
    } else {
      out += "/";
      out += matched;
    }
  }
  // Nothing was added: "/" stays the root, while "" and "." mean the current directory.
  if (out.empty()) out = absolute ? "/" : ".";
  if (trailingSeparator && out.back() != '/') out += '/';
  return out;
}

// Gives the drive-letter form of a path without looking at the disk. With the default root,
// "/var/lib/lumenar/D/a/../b" becomes "d:/b", and "x\y" becomes "c:/x/y".
std::string ResolveClientPath(std::string_view path) {
  path = path.substr(0, path.find('\0'));
  char drive = 'c';
  std::vector<std::string_view> parts;
  if (HasDriveLetter(path)) {
    drive = Lower(path[0]);
    parts = SplitComponents(path.substr(2));
  } else {
    parts = SplitComponents(path);
    // A Linux path into a drive folder of the data root: the root's own
    // components, then a one-letter folder.
    const std::string root = DataRoot();
    // These are views into root, which is why root is a named local and not a temporary.
    const std::vector<std::string_view> rootParts = SplitComponents(root);
    const size_t n = rootParts.size();
    // The size test comes before std::equal and parts[n], and keeps both inside parts. The root's
    // components are compared with case, unlike the drive letter.
    if (!root.empty() && root[0] == '/' && !path.empty() && path[0] == '/' &&
        parts.size() > n && std::equal(rootParts.begin(), rootParts.end(), parts.begin()) &&
        parts[n].size() == 1 && std::isalpha(static_cast<unsigned char>(parts[n][0]))) {
      drive = Lower(parts[n][0]);
      parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(n + 1));
    }
  }
  std::vector<std::string_view> kept;
  for (std::string_view part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." at the top of the drive has nothing to remove and is dropped: "c:/../a" gives
      // "c:/a".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out{drive, ':', '/'};
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}

std::FILE* OpenFile(std::string_view path, const char* mode) {
  return std::fopen(NativePath(path).c_str(), mode);
}

// Removing the name first makes fopen create a new file. A link at that name is replaced, not
// written through, and a reader that has the old file open keeps its contents.
std::FILE* OpenFileAnew(std::string_view path) {
  const std::string native = NativePath(path);
  ::unlink(native.c_str());  // nothing there, or a directory, is for fopen to report
  return std::fopen(native.c_str(), "w");
}

bool CreateDirectoryOnce(std::string_view path) {
  return ::mkdir(NativePath(path).c_str(), 0777) == 0;
}

// Tries each prefix in turn, "/a" and then "/a/b". The mkdir results are ignored because a prefix
// often exists already; the check at the end decides. Starting at 1 skips the leading slash.
bool CreateDirectories(std::string_view path) {
  std::string native = NativePath(path);
  for (size_t i = 1; i <= native.size(); ++i) {
    if (i == native.size() || native[i] == '/') {
      std::string prefix = native.substr(0, i);
      ::mkdir(prefix.c_str(), 0777);
    }
  }
  return IsDirectory(native);
}

bool RemoveFile(std::string_view path) { return ::unlink(NativePath(path).c_str()) == 0; }

// A hard link cannot cross file systems, so such a move returns false and leaves the source in
// place.
bool MoveFileNoReplace(std::string_view from, std::string_view to) {
  std::string src = NativePath(from);
  std::string dst = NativePath(to);
  // link + unlink refuses an existing target atomically, as MoveFile does.
  if (::link(src.c_str(), dst.c_str()) != 0) return false;
  ::unlink(src.c_str());
  return true;
}

// An existing target is replaced in one step. Like the link above, rename fails across file
// systems.
bool RenameReplace(std::string_view from, std::string_view to) {
  return ::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

// stat follows links: a link to a regular file counts, a dangling one does not.
bool IsRegularFile(std::string_view path) {
  struct stat st{};
  return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(std::string_view path) {
  struct stat st{};
  return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // "*.*" is the platform's idiom for "every file", points or not.
  if (pattern == "*.*" || pattern == "*") return true;
  // star is the last '*' seen and resume the place in name where its match ends. On a mismatch
  // that '*' takes one more character and matching restarts behind it. For "*b" and "abb", the '*'
  // takes "a", the pattern runs out at the second b, so it takes "ab" and the final b fits.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Returns bare names, without dir, in byte order, since readdir gives no order of its own. A
// directory that cannot be opened gives an empty list.
std::vector<std::string> FindFiles(std::string_view dir, std::string_view pattern) {
  std::vector<std::string> names;
  std::string native = NativePath(dir);
  DIR* d = ::opendir(native.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!WildcardMatch(pattern, name)) continue;
    // Some file systems report DT_UNKNOWN, so those entries, like links, are settled by stat
    // below.
    if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    if (e->d_type != DT_REG) {
      struct stat st{};
      const std::string full = native + "/" + std::string(name);
      const bool leads = ::stat(full.c_str(), &st) == 0;
      // A dangling link names a file that is gone: listed, so that its reader
      // finds it missing and the clean-up removes it.
      if (leads ? !S_ISREG(st.st_mode) : e->d_type != DT_LNK) continue;
    }
    names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// dir and name are simply joined, so dir must end in a separator: "c:/jobs/" and "a.tmp" make
// "c:/jobs/a.tmp". Only files really removed are counted.
int DeleteMatchingFiles(std::string_view dir, std::string_view pattern) {
  int deleted = 0;
  std::string base(dir);
  for (const std::string& name : FindFiles(dir, pattern)) {
    if (RemoveFile(base + name)) ++deleted;
  }
  return deleted;
}

// text keeps its old contents when the file cannot be opened. Binary mode leaves "\r\n" as it is.
bool ReadTextFile(std::string_view path, std::string& text) {
  std::FILE* f = OpenFile(path, "rb");
  if (f == nullptr) return false;
  text.clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return true;
}

// The text goes to a temporary that Commit renames over the target. After a short write the early
// return lets the destructor delete the temporary, and the target keeps its old contents.
bool WriteTextFileAtomic(std::string_view path, std::string_view text) {
  ReplacementFile f(path);
  if (!f) return false;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f.get()) != text.size()) return false;
  return f.Commit();
}

}  // namespace kpx::platform
