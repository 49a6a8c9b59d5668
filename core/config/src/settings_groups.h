// The readers and writers of the single groups, called by the dispatch in
// settings.cpp.
#pragma once

#include <string>
#include <string_view>

#include "kpx/config/settings.h"

namespace kpx::config::detail {

// Each reader takes the path of a settings file and fills its part of the shared Settings object,
// while the writers take that object const and store it back; both report through an int status.
// The alignment pair also takes the group number and an AlignmentSection record, so its caller
// picks the group at run time.
int ReadAlignmentGroup(int group, std::string_view iniPath, AlignmentSection& record,
                       Settings& settings);
int WriteAlignmentGroup(int group, std::string_view iniPath, const AlignmentSection& record,
                        const Settings& settings);
std::string VectorSectionProblem(int group, std::string_view iniPath);

int ReadGalvoGroup(std::string_view iniPath, Settings& settings);      // 5
// Besides settings.commandLog this sets the output level and detail held by log::Settings().
int ReadLogGroup(std::string_view iniPath, Settings& settings);        // 8
int ReadScanGroup(std::string_view iniPath, Settings& settings);       // 9

int ReadFocusGroup(std::string_view iniPath, Settings& settings);      // 4
int WriteFocusGroup(std::string_view iniPath, const Settings& settings);
int ReadOrientationGroup(std::string_view iniPath, Settings& settings);  // 6
int ReadJobGroup(std::string_view iniPath, Settings& settings);        // 7
int WriteJobGroup(std::string_view iniPath, const Settings& settings);
int ReadSystemTypeGroup(std::string_view iniPath, Settings& settings);  // 10
int ReadEmulationGroup(std::string_view iniPath, Settings& settings);   // 11

}  // namespace kpx::config::detail
