// The command reference as JSON, for programs outside the C++ build that
// make something from it (the Python client's typed methods).
#pragma once

#include <string>

namespace kpx::cmdref {

// Every entry in family order: its fields as the table holds them (the
// unused slots of the line and result arrays left out), the family's title,
// and the entry's text as kpxcmd --explain shows it. Ends with a line feed.
std::string CommandJson();

}  // namespace kpx::cmdref
