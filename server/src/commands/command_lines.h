// What the commands that read argument lines share: the next line before the
// end marker, and the refusal of a command whose input cannot be used.
#pragma once

#include <optional>
#include <string>

#include "kpx/server/protocol.h"

namespace kpx::server {

// The next argument line; nothing when the body holds no further (non-empty)
// line before the end marker.
std::optional<std::string> ArgumentLine(CommandRecord& command);

// Result -1 with "False" and the reason, which is logged too.
void Refuse(CommandRecord& response, const std::string& reason);

}  // namespace kpx::server
