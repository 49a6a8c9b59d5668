// Files and directories under Windows spelling.
//
// The system names every file the way the projector PC spells it
// ("c:/DEZOD/Data/KPX_Log.dat", "d:\backups"). NativePath() is the one place
// where such a name becomes a Linux path:
//
//   * "c:/X" and "C:\X" become $KPX_ROOT/c/X, "d:/X" becomes $KPX_ROOT/d/X;
//     KPX_ROOT defaults to /var/lib/lumenar;
//   * a backslash is a separator;
//   * each component is matched case-insensitively against what exists, so
//     "DATA/", "Data/" and "data/" meet in one directory; a component that
//     does not exist yet keeps the spelling it was given;
//   * a path that does not start with a drive letter is used as it is (after
//     the separator change), so absolute Linux paths work everywhere too.
//
// Every function here takes Windows-spelled or native paths alike.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kpx::platform {

// $KPX_ROOT, or /var/lib/lumenar when unset. Read on every call so that tests
// can point a process at a fresh root.
std::string DataRoot();

std::string NativePath(std::string_view path);

// A path a client names (a command's argument), resolved the way Windows
// resolves it, so that it always lands inside the data root:
//   * a drive letter selects that drive; a path without one is on the current
//     drive, c: ("/etc/passwd" is "c:/etc/passwd", "job.dat" is "c:/job.dat",
//     "\\host\share\x" is "c:/host/share/x");
//   * '\' and '/' are separators; empty and "." components are dropped; ".."
//     drops the component before it but never climbs above the drive's root
//     ("c:\..\..\etc\passwd" is "c:/etc/passwd");
//   * the name ends at a zero byte, as a Windows file name does;
//   * for clients on this machine: an absolute Linux path into a drive folder
//     of the data root ("$KPX_ROOT/c/DEZOD/x") is that drive's path
//     ("c:/DEZOD/x"), with its ".." kept inside the drive as well.
// The result is Windows-spelled: the drive letter in lower case, '/' between
// components, no separator at the end ("c:/" for a drive's root); NativePath()
// maps it under $KPX_ROOT. The server's own paths (the path table) do not go
// through here. Symbolic links inside the data root are followed as they are.
std::string ResolveClientPath(std::string_view path);

// fopen() on the mapped path; nullptr on failure, as fopen.
std::FILE* OpenFile(std::string_view path, const char* mode);

// Opens path for writing as a new, empty file: whatever file had the name is
// removed first. For files rewritten over and over (the reports of every fit
// in a search, the clipping points of every build): ext4 sends the data of a
// file truncated to nothing to the disk when it is closed, milliseconds each
// time, which a new file does not cost. A reader that has the old file open
// keeps reading the old content.
std::FILE* OpenFileAnew(std::string_view path);

// Creates one directory (CreateDirectory): true only when it did not exist
// and was created; false when it existed or its parent is missing.
bool CreateDirectoryOnce(std::string_view path);

// Creates the directory and any missing parents; true when it exists after.
bool CreateDirectories(std::string_view path);

bool RemoveFile(std::string_view path);  // false when missing or not removable

// MoveFile semantics: fails when the target exists.
bool MoveFileNoReplace(std::string_view from, std::string_view to);

// rename() semantics: replaces the target atomically.
bool RenameReplace(std::string_view from, std::string_view to);

bool IsRegularFile(std::string_view path);
bool IsDirectory(std::string_view path);

// Names (not paths) of the regular files in dir matching a Windows wildcard
// pattern ("*.*", "tpic*.dat", "*.kpxcmd"; '*' and '?', case-insensitive),
// sorted by name. "*.*" matches every file, with or without a point. A
// missing directory gives an empty list. Directories, FIFOs, sockets and
// devices are never listed (opening a FIFO would wait for a writer); a
// symbolic link is listed unless it leads to one of those (a dangling link is
// listed: it names a file that is gone).
std::vector<std::string> FindFiles(std::string_view dir, std::string_view pattern);

// True when name matches the wildcard pattern as FindFiles would match it.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Deletes dir + name for every match of FindFiles(dir, pattern); returns how
// many were deleted. Finding nothing is not an error.
int DeleteMatchingFiles(std::string_view dir, std::string_view pattern);

// Whole-file helpers for small text files; ReadTextFile returns false when
// the file cannot be opened. WriteTextFileAtomic writes the text as a
// ReplacementFile (file.h): whole, or the old file stays.
bool ReadTextFile(std::string_view path, std::string& text);
bool WriteTextFileAtomic(std::string_view path, std::string_view text);

}  // namespace kpx::platform
