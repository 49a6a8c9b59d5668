// Texts that many entries of the command reference share, and the tables of
// each family. Private to the protocol library.
#pragma once

#include <span>
#include <string_view>

#include "kpx/protocol/command_reference.h"

namespace kpx::protocol::reference {

// The format of a line read whole, as text.
inline constexpr std::string_view kWholeLine = "%[^\\n]";
inline constexpr std::string_view kEmpty = "empty";
inline constexpr std::string_view kNothing =
    "Recognised and answered, without any effect (kept for old clients).";
inline constexpr std::string_view kRefused =
    "\"False\", then a line that says what cannot be used (also in the log); result -1";
inline constexpr std::string_view kGalvoSteps = "galvo steps 0 ... 65535, centre 32768";
inline constexpr std::string_view kScanAnswer =
    "\"%d %d\\n%d %d\\n%d\\n\": the centre x y and the edge centre x y found (galvo steps), "
    "the solid flag (1 or 0)";
inline constexpr std::string_view kScanFailed =
    "the scan's text, which begins with \"False\", and a line feed (result 0)";
inline constexpr std::string_view kNoFeatureSupport =
    "without the analog photodetector: \"False\\nNo Feature Support\\n\"";

// The entries of each group of families, each in its own file.
std::span<const CommandReference> SystemEntries();      // system, parameters
std::span<const CommandReference> HeadEntries();        // primitives, galvos, focus
std::span<const CommandReference> ProjectionEntries();  // projection
std::span<const CommandReference> AlignmentEntries();   // alignment, targets
std::span<const CommandReference> FeatureEntries();     // features, pointer

}  // namespace kpx::protocol::reference
