/*
 * Maps command names to codes and back, and derives from the command reference how a command takes
 * arguments and whether it is quiet. A code is a name's position in kCommands, so moving a name
 * changes its code. The two files use each other: the reference index is built by calling
 * LookUpCommand, which reads only kCommands. It must stay that way, since a lookup that asked for
 * the reference would re-enter the index while it is being built.
 */
#include "kpx/protocol/command_table.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "kpx/protocol/command_reference.h"

namespace kpx::protocol {
namespace {

// The names in code order. What each reads and answers is in the command
// reference (command_reference.h).
constexpr std::array<std::string_view, kCommandCount> kCommands = {{
    "ILLEGAL_CMDS",
    "ALIGN_CALC_CALIBRATION",
    "ALIGN_CALC_EXTENDED",
    "ALIGN_CALC_FINAL",
    "ALIGN_CALC_INITIAL",
    "ALIGN_CALC_TGT_POS",
    "ALIGN_GET_ALIGNMENT",
    "ALIGN_GET_COORMATRIX",
    "ALIGN_INQUIRE",
    "ALIGN_OVERRIDE",
    "ALIGN_SETUP",
    "ALIGN_START",
    "ALIGN_STOP",
    "ALIGN_USE_ALIGN",
    "FEATURE_SCAN_AUTO",
    "FEATURE_SCAN_CHANGE_SIZE_REL",
    "FEATURE_SCAN_CURSOR_MOVE_REL",
    "FEATURE_SCAN_MAN_COMBO",
    "FEATURE_SCAN_MANUAL",
    "FEATURE_REPROCESS_LAST_SCAN",
    "FEATURE_SET_PT_LAST_SCAN",
    "FOCUS_AUTO_FOCUS",
    "XFOCUS_CANCEL",
    "FOCUS_GET_CURR_POS",
    "XFOCUS_INIT",
    "FOCUS_MOVE_MOTOR",
    "XFOCUS_SAVE",
    "FOCUS_SETUP",
    "XFOCUS_SWITCH_CHECK",
    "GALVO_GET_CURR_POS",
    "GALVO_MOVE_ABS",
    "GALVO_MOVE_ABS_NORESP",
    "GALVO_MOVE_REL",
    "PARM_SET_JOB",
    "PARM_SET_LASERGROUP",
    "PARM_SET_PARAMS",
    "PARM_SET_PART",
    "PARM_SET_TOOL",
    "PRIM_CROSS_OFF",
    "PRIM_CROSS_ON",
    "PRIM_DIAGONAL_OFF",
    "PRIM_DIAGONAL_ON",
    "PRIM_FIELDOFVIEW_OFF",
    "PRIM_FIELDOFVIEW_ON",
    "PRIM_LASER_OFF",
    "PRIM_LASER_ON",
    "PRIM_LASER_SET_POWER",
    "PRIM_PAUSE_OFF",
    "PRIM_PAUSE_ON",
    "PRIM_SLOWMOTION_OFF",
    "PRIM_SLOWMOTION_ON",
    "PRIM_TEXT_ON",
    "PRIM_TEXT_OFF",
    "PRIM_ZOOM_OFF",
    "PRIM_ZOOM_ON",
    "PRIM_ZOOM_PP_OFF",
    "PRIM_ZOOM_PP_ON",
    "PRIM_SEL_PHOTODIODE_CHANNEL",
    "PROJECTION_APPEND",
    "PROJECTION_CAGDP",
    "PROJECTION_CAGDP_OFF",
    "PROJECTION_CLEAR_EMB_PROJ_LIST",
    "PROJECTION_CLEAR_PROJ_LIST",
    "PROJECTION_CREATE",
    "PROJECTION_DISPLAY_TARGETS",
    "PROJECTION_DISPLAY_TARGETS_OFF",
    "PROJECTION_FROM_FILE",
    "PROJECTION_GENCADGALVOS",
    "PROJECTION_GET_FRAME_RATE",
    "PROJECTION_GET_RECORD_IMAGE_EXPOSURE",
    "PROJECTION_ON",
    "PROJECTION_PROJECT_MARKER",
    "PROJECTION_RECORD_IMAGE_GENERATE",
    "PROJECTION_RECORD_IMAGE_MODE_OFF",
    "PROJECTION_RECORD_IMAGE_MODE_ON",
    "PROJECTION_ROTATE_PART",
    "PROJECTION_SCALE_PART_TO_TOOL",
    "SYSTEM_DUMP_PERF_DATA",
    "SYSTEM_INQUIRE",
    "SYSTEM_INQUIRE_PROJ",
    "SYSTEM_OPERATOR_EXIT",
    "SYSTEM_REBOOT",
    "SYSTEM_RESET_FACT_CALIB",
    "SYSTEM_LMN_EXIT",
    "SYSTEM_LMN_HEARTBEAT",
    "SYSTEM_SHUTDOWN",
    "SYSTEM_TAKEOWN",
    "TARGET_SCAN_AUTO",
    "TARGET_SCAN_DRIFT",
    "TARGET_SCAN_FIELD",
    "TARGET_SCAN_INVALIDATE",
    "TARGET_SCAN_MAN_AUTO",
    "TARGET_SCAN_MAN_COMBO",
    "TARGET_SCAN_MANUAL",
    "TARGET_SCAN_TEACH",
    "TRIANGULATE_SET_AND_CALC",
    "MOVE_TO_XYZ",
    "GET_SYSTEM_ORIENTATION",
    "SET_SYSTEM_ORIENTATION",
    "GET_LASER_VERSION",
    "GET_MOUSE_MOVE_INFO",
    "GET_LASER_TYPE",
    "DO_SCAN_FEATURE",
    "DO_SCAN_BOX_XYZ",
    "DO_REPROCESS_FEATURE",
    "CHECK_SECONDARY_TARGET_LIST",
    "PROJECT_DISCRETE_PTS",
    "NEW_COMMAND_UPPER_LIMIT",
}};

}  // namespace

std::string_view CommandName(int code) {
  if (code < 0 || code >= kCommandCount) return {};
  return kCommands[static_cast<size_t>(code)];
}

// Exact, case-sensitive search from code 0 upwards; spaces or a line feed in the text make it
// fail. Callers normalise first, as SetCommandText does.
int LookUpCommand(std::string_view text) {
  for (int code = 0; code < kCommandCount; ++code) {
    if (kCommands[static_cast<size_t>(code)] == text) return code;
  }
  return kUnknownCommand;
}

// A code without a reference entry counts as kSeveral. ALIGN_STOP has no lines and gives kNone,
// ALIGN_CALC_FINAL has one and gives kOne, and CHECK_SECONDARY_TARGET_LIST has one fixed and one
// repeated line and gives kSeveral.
ArgumentLines CommandArgumentLines(int code) {
  const CommandReference* c = CommandReferenceOf(code);
  if (c == nullptr) return ArgumentLines::kSeveral;
  const size_t fixed = FixedLineCount(*c);
  if (fixed == 0) return ArgumentLines::kNone;
  return fixed == 1 && RepeatedLineCount(*c) == 0 ? ArgumentLines::kOne : ArgumentLines::kSeveral;
}

// An unknown code is not quiet, so WriteResponse still answers a command it cannot identify.
bool IsQuietCommand(int code) {
  const CommandReference* c = CommandReferenceOf(code);
  return c != nullptr && c->reply == Reply::kQuiet;
}

namespace {

// Levenshtein distance with one row of the table.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  // Row 0 is the cost of building the first j characters of b from nothing: j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old value must be saved before it is overwritten; it is the diagonal neighbour of the
      // next column.
      const size_t above = row[j];
      // The cheapest of a deletion, an insertion, and a match or replacement. From "ALIGN_STP" it
      // is 1 to "ALIGN_STOP" (insert O) and 3 to "ALIGN_START" (replace P, insert two).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// Drops blanks and tabs and upper-cases the text before ranking, so "align stop" is compared as
// "ALIGNSTOP" and lies one edit from "ALIGN_STOP". Returns at most count names, nearest first.
std::vector<std::string_view> NearestCommandNames(std::string_view text, size_t count) {
  std::string key;
  for (char c : text) {
    if (c != ' ' && c != '\t') key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  std::vector<std::pair<size_t, int>> ranked;  // (distance, code): ties go to the lower code
  for (int code = 0; code < kCommandCount; ++code) ranked.emplace_back(EditDistance(key, CommandName(code)), code);
  // partial_sort needs its middle iterator inside the range, so a count above the table's size is
  // cut to it.
  const size_t n = std::min(count, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n), ranked.end());
  std::vector<std::string_view> names;
  for (size_t i = 0; i < n; ++i) names.push_back(CommandName(ranked[i].second));
  return names;
}

// front() is valid because the table is not empty, so a request for one name yields one, however
// far the text is from it.
std::string_view NearestCommandName(std::string_view text) { return NearestCommandNames(text, 1).front(); }

}  // namespace kpx::protocol
