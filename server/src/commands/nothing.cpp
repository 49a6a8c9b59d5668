// Commands kept in the protocol for old clients: recognised, answered with
// result 0 and an empty body, and otherwise without effect.

#include "kpx/server/command_families.h"

namespace kpx::server {
namespace {

constexpr int kNothingCommands[] = {
    0,   // ILLEGAL_CMDS
    10,  // ALIGN_SETUP
    13,  // ALIGN_USE_ALIGN
    22,  // XFOCUS_CANCEL
    24,  // XFOCUS_INIT
    26,  // XFOCUS_SAVE
    27,  // FOCUS_SETUP
    28,  // XFOCUS_SWITCH_CHECK
    33,  // PARM_SET_JOB
    34,  // PARM_SET_LASERGROUP
    36,  // PARM_SET_PART
    40,  // PRIM_DIAGONAL_OFF
    41,  // PRIM_DIAGONAL_ON
    72,  // PROJECTION_RECORD_IMAGE_GENERATE
    75,  // PROJECTION_ROTATE_PART
    76,  // PROJECTION_SCALE_PART_TO_TOOL
    78,  // SYSTEM_INQUIRE
    79,  // SYSTEM_INQUIRE_PROJ
    89,  // TARGET_SCAN_FIELD
    107, // NEW_COMMAND_UPPER_LIMIT
};

void DoNothing(ServerContext&, CommandRecord&, CommandRecord&) {}

}  // namespace

CommandTable NothingCommands() {
  CommandTable table;
  for (int code : kNothingCommands) table.push_back({CommandName(code), DoNothing});
  return table;
}

}  // namespace kpx::server
