// Command files in the command directory: finding and reading the next one,
// the names of its backup and response files, and the start-up clean-up.
#pragma once

#include <string>
#include <string_view>

#include "kpx/server/protocol.h"
#include "kpx/server/server_context.h"

namespace kpx::server {

// The client a command file comes from: its name up to the first point.
std::string ClientNameOf(std::string_view fileName);

// The paths of a command file named fileName (a name from the directory
// listing, never a path) in commandDir. Every path stays in commandDir.
TransportPaths BuildTransportPaths(std::string_view commandDir, std::string_view fileName);

// One poll of the command directory: reads the first command file into the
// command record (with its retries), prepares the response record and moves
// the file aside to N.kpxcmd.bak. False when no command file is waiting.
bool FindCommandFile(ServerContext& context);

// Start-up: removes the previous run's error and debug files, keeps one
// generation of the main log and the projection data, empties the debug
// directory and deletes every transport file left in the command directory.
void CleanUpTransportFiles();

}  // namespace kpx::server
