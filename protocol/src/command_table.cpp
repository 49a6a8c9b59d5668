#include "kpx/protocol/command_table.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace kpx::protocol {
namespace {

// The names in code order, each with the argument lines its handler reads.
using A = ArgumentLines;
constexpr std::array<CommandEntry, kCommandCount> kCommands = {{
    {"ILLEGAL_CMDS",                         A::kNone},
    {"ALIGN_CALC_CALIBRATION",               A::kOne},
    {"ALIGN_CALC_EXTENDED",                  A::kOne},
    {"ALIGN_CALC_FINAL",                     A::kOne},
    {"ALIGN_CALC_INITIAL",                   A::kOne},
    {"ALIGN_CALC_TGT_POS",                   A::kOne},
    {"ALIGN_GET_ALIGNMENT",                  A::kNone},
    {"ALIGN_GET_COORMATRIX",                 A::kNone},
    {"ALIGN_INQUIRE",                        A::kNone},
    {"ALIGN_OVERRIDE",                       A::kNone},
    {"ALIGN_SETUP",                          A::kNone},
    {"ALIGN_START",                          A::kSeveral},
    {"ALIGN_STOP",                           A::kNone},
    {"ALIGN_USE_ALIGN",                      A::kNone},
    {"FEATURE_SCAN_AUTO",                    A::kSeveral},
    {"FEATURE_SCAN_CHANGE_SIZE_REL",         A::kOne},
    {"FEATURE_SCAN_CURSOR_MOVE_REL",         A::kOne},
    {"FEATURE_SCAN_MAN_COMBO",               A::kSeveral},
    {"FEATURE_SCAN_MANUAL",                  A::kSeveral},
    {"FEATURE_REPROCESS_LAST_SCAN",          A::kSeveral},
    {"FEATURE_SET_PT_LAST_SCAN",             A::kOne},
    {"FOCUS_AUTO_FOCUS",                     A::kNone},
    {"XFOCUS_CANCEL",                        A::kNone},
    {"FOCUS_GET_CURR_POS",                   A::kNone},
    {"XFOCUS_INIT",                          A::kNone},
    {"FOCUS_MOVE_MOTOR",                     A::kOne},
    {"XFOCUS_SAVE",                          A::kNone},
    {"FOCUS_SETUP",                          A::kNone},
    {"XFOCUS_SWITCH_CHECK",                  A::kNone},
    {"GALVO_GET_CURR_POS",                   A::kNone},
    {"GALVO_MOVE_ABS",                       A::kOne},
    {"GALVO_MOVE_ABS_NORESP",                A::kOne},
    {"GALVO_MOVE_REL",                       A::kOne},
    {"PARM_SET_JOB",                         A::kNone},
    {"PARM_SET_LASERGROUP",                  A::kNone},
    {"PARM_SET_PARAMS",                      A::kOne},
    {"PARM_SET_PART",                        A::kNone},
    {"PARM_SET_TOOL",                        A::kSeveral},
    {"PRIM_CROSS_OFF",                       A::kNone},
    {"PRIM_CROSS_ON",                        A::kNone},
    {"PRIM_DIAGONAL_OFF",                    A::kNone},
    {"PRIM_DIAGONAL_ON",                     A::kNone},
    {"PRIM_FIELDOFVIEW_OFF",                 A::kNone},
    {"PRIM_FIELDOFVIEW_ON",                  A::kNone},
    {"PRIM_LASER_OFF",                       A::kNone},
    {"PRIM_LASER_ON",                        A::kNone},
    {"PRIM_LASER_SET_POWER",                 A::kOne},
    {"PRIM_PAUSE_OFF",                       A::kNone},
    {"PRIM_PAUSE_ON",                        A::kNone},
    {"PRIM_SLOWMOTION_OFF",                  A::kNone},
    {"PRIM_SLOWMOTION_ON",                   A::kNone},
    {"PRIM_TEXT_ON",                         A::kNone},
    {"PRIM_TEXT_OFF",                        A::kNone},
    {"PRIM_ZOOM_OFF",                        A::kNone},
    {"PRIM_ZOOM_ON",                         A::kNone},
    {"PRIM_ZOOM_PP_OFF",                     A::kNone},
    {"PRIM_ZOOM_PP_ON",                      A::kNone},
    {"PRIM_SEL_PHOTODIODE_CHANNEL",          A::kNone},
    {"PROJECTION_APPEND",                    A::kSeveral},
    {"PROJECTION_CAGDP",                     A::kSeveral},
    {"PROJECTION_CAGDP_OFF",                 A::kSeveral},
    {"PROJECTION_CLEAR_EMB_PROJ_LIST",       A::kNone},
    {"PROJECTION_CLEAR_PROJ_LIST",           A::kNone},
    {"PROJECTION_CREATE",                    A::kNone},
    {"PROJECTION_DISPLAY_TARGETS",           A::kSeveral},
    {"PROJECTION_DISPLAY_TARGETS_OFF",       A::kNone},
    {"PROJECTION_FROM_FILE",                 A::kOne},
    {"PROJECTION_GENCADGALVOS",              A::kNone},
    {"PROJECTION_GET_FRAME_RATE",            A::kNone},
    {"PROJECTION_GET_RECORD_IMAGE_EXPOSURE", A::kNone},
    {"PROJECTION_ON",                        A::kNone},
    {"PROJECTION_PROJECT_MARKER",            A::kOne},
    {"PROJECTION_RECORD_IMAGE_GENERATE",     A::kNone},
    {"PROJECTION_RECORD_IMAGE_MODE_OFF",     A::kNone},
    {"PROJECTION_RECORD_IMAGE_MODE_ON",      A::kNone},
    {"PROJECTION_ROTATE_PART",               A::kNone},
    {"PROJECTION_SCALE_PART_TO_TOOL",        A::kNone},
    {"SYSTEM_DUMP_PERF_DATA",                A::kOne},
    {"SYSTEM_INQUIRE",                       A::kNone},
    {"SYSTEM_INQUIRE_PROJ",                  A::kNone},
    {"SYSTEM_OPERATOR_EXIT",                 A::kNone},
    {"SYSTEM_REBOOT",                        A::kNone},
    {"SYSTEM_RESET_FACT_CALIB",              A::kNone},
    {"SYSTEM_LMN_EXIT",                      A::kNone},
    {"SYSTEM_LMN_HEARTBEAT",                 A::kNone},
    {"SYSTEM_SHUTDOWN",                      A::kNone},
    {"SYSTEM_TAKEOWN",                       A::kOne},
    {"TARGET_SCAN_AUTO",                     A::kOne},
    {"TARGET_SCAN_DRIFT",                    A::kSeveral},
    {"TARGET_SCAN_FIELD",                    A::kNone},
    {"TARGET_SCAN_INVALIDATE",               A::kOne},
    {"TARGET_SCAN_MAN_AUTO",                 A::kOne},
    {"TARGET_SCAN_MAN_COMBO",                A::kOne},
    {"TARGET_SCAN_MANUAL",                   A::kOne},
    {"TARGET_SCAN_TEACH",                    A::kOne},
    {"TRIANGULATE_SET_AND_CALC",             A::kOne},
    {"MOVE_TO_XYZ",                          A::kOne},
    {"GET_SYSTEM_ORIENTATION",               A::kNone},
    {"SET_SYSTEM_ORIENTATION",               A::kSeveral},
    {"GET_LASER_VERSION",                    A::kNone},
    {"GET_MOUSE_MOVE_INFO",                  A::kNone},
    {"GET_LASER_TYPE",                       A::kNone},
    {"DO_SCAN_FEATURE",                      A::kSeveral},
    {"DO_SCAN_BOX_XYZ",                      A::kSeveral},
    {"DO_REPROCESS_FEATURE",                 A::kOne},
    {"CHECK_SECONDARY_TARGET_LIST",          A::kSeveral},
    {"PROJECT_DISCRETE_PTS",                 A::kSeveral},
    {"NEW_COMMAND_UPPER_LIMIT",              A::kNone},
}};

}  // namespace

std::string_view CommandName(int code) {
  if (code < 0 || code >= kCommandCount) return {};
  return kCommands[static_cast<size_t>(code)].name;
}

int LookUpCommand(std::string_view text) {
  for (int code = 0; code < kCommandCount; ++code) {
    if (kCommands[static_cast<size_t>(code)].name == text) return code;
  }
  return kUnknownCommand;
}

ArgumentLines CommandArgumentLines(int code) {
  if (code < 0 || code >= kCommandCount) return ArgumentLines::kSeveral;
  return kCommands[static_cast<size_t>(code)].argumentLines;
}

bool IsQuietCommand(int code) {
  switch (code) {
    case kGalvoMoveAbsNoResp:
    case kGalvoMoveRel:
    case kFeatureScanChangeSizeRel:
    case kFeatureScanCursorMoveRel:
    case kMoveToXyz:
    case kDoScanBoxXyz:
      return true;
    default:
      return false;
  }
}

namespace {

// Levenshtein distance with one row of the table.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string_view NearestCommandName(std::string_view text) {
  std::string key;
  for (char c : text) {
    if (c != ' ' && c != '\t') key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  std::string_view best;
  size_t bestDistance = SIZE_MAX;
  for (int code = 0; code < kCommandCount; ++code) {
    const size_t d = EditDistance(key, CommandName(code));
    if (d < bestDistance) bestDistance = d, best = CommandName(code);
  }
  return best;
}

}  // namespace kpx::protocol
