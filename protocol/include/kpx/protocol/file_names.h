// Where the command-file protocol's files live and how they are named: a
// client drops NAME.kpxcmd in the command directory, the server moves it
// aside to NAME.kpxcmd.bak and answers in NAME.kpxrsp through NAME.kpxtmp.
#pragma once

#include <string>
#include <string_view>

namespace kpx::protocol {

inline constexpr const char* kCommandPattern = "*.kpxcmd";
inline constexpr std::string_view kCommandExtension = ".kpxcmd";
inline constexpr std::string_view kBackupExtension = ".bak";
inline constexpr std::string_view kTemporaryExtension = ".kpxtmp";
inline constexpr std::string_view kResponseExtension = ".kpxrsp";

// The named mutex a running server holds for its data root: a client can
// tell from it whether anybody will answer.
inline constexpr const char* kServerInstanceMutex = "{KPX_LUMENAR_LASER_SW_SINGLE_INSTANCE}";

// The command directory (path entry 2) as a native path ending in '/'.
std::string CommandDirectory();

}  // namespace kpx::protocol
