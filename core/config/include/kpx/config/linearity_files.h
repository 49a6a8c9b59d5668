// Loading the galvo linearity tables from their files and writing the
// combined dump that goes beside calibration archives.
//
// File format: one entry per line, the actual angle first and the nominal
// angle second (degrees), separated by a comma and/or blanks; 401 lines are
// read, more are ignored, and a line that cannot be read leaves its entry as
// it was.
#pragma once

#include <cstdint>
#include <string_view>

#include "kpx/config/linearity.h"

namespace kpx::config {

inline constexpr char kMsgUnableToOpenLinearity[] = "Unable To Open Galvo Linearity File %s\n";
inline constexpr char kMsgProgramWillExit[] = "Program will now exit\n";
inline constexpr char kMsgNoLinearityTable[] = "Galvo Linearity File %s is no table: line %d gives no entry\n";
inline constexpr char kLinearityDumpHeader[] = "Galvo  X Actual  Y Actual\n";
inline constexpr char kLinearityDumpLine[] = "%Lf %Lf %Lf\n";
inline constexpr char kLinearityDumpExtension[] = ".lin";
inline constexpr char kLinearityDumpDefaultName[] = "lindata.dat";

// Status of a load whose file could not be opened; start-up ends the process
// with it (ExitForMissingLinearityFile).
inline constexpr int kLinearityMissingFile = -1;
inline constexpr uint32_t kLinearityExitPauseMs = 5000;

// Reads galvox.dat and galvoy.dat (path entries 15, 16) into tables.x and
// tables.y; in emulation mode fills both with the identity and reads nothing.
// Returns 0, or kLinearityMissingFile after logging that the file cannot be
// opened and that the program will exit; the caller then calls
// ExitForMissingLinearityFile.
int LoadLinearityTables(LinearityTables& tables, bool emulationMode);

// Reads the teach pair (path entries 56, 57) into tables.teachX/teachY; in
// emulation mode fills both with the identity. Each file must give all 401
// entries as two finite numbers. A missing file, or one that does not (the
// log names its first line that gives no entry), returns
// kLinearityMissingFile; the teach pair serves one running command, so the
// process is not ended for it and the tables keep what they held.
int LoadTeachLinearityTables(LinearityTables& tables, bool emulationMode);

// Reads one table file into table (entries of unreadable or missing lines
// keep their values). Returns 0, or -1 when the file cannot be opened.
int ReadLinearityFile(std::string_view path, LinearityTable& table);

// Parses one line "actual, nominal"; false when it does not hold two finite
// numbers (a nan or an infinity is no angle).
bool ParseLinearityLine(std::string_view line, LinearityEntry& entry);

// The start-up exit for a missing table: a 5 s pause, then exit status -1.
[[noreturn]] void ExitForMissingLinearityFile();

// Writes "Galvo  X Actual  Y Actual" and one line per entry of the two table
// files (X nominal, X actual, Y actual) to name + ".lin", or to lindata.dat
// in the Debug directory when name is empty; overwrite selects creating over
// appending (an appended dump starts with a line feed). Returns 0, or -1 when
// one of the three files cannot be opened, in which case nothing is written.
int WriteLinearityDump(std::string_view name, bool overwrite);

}  // namespace kpx::config
