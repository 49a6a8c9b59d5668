// The command reference: the server and PC commands, ownership, and the job
// parameters.
#include "reference_texts.h"

namespace kpx::protocol::reference {
namespace {

using F = Family;

// For SYSTEM_TAKEOWN codes 1 and 2 are no errors: the owner gets its own owner_force back, so
// sending 2 releases the projector and answers 2. PARM_SET_TOOL repeats a pair of lines, so 3
// targets make 1 + 3 * 2 = 7 lines. SYSTEM_SHUTDOWN and SYSTEM_REBOOT answer only after their 5 s
// wait, so a client has to wait longer than that. After SYSTEM_RESET_FACT_CALIB the server works
// on with the old calibration until its next start. ILLEGAL_CMDS and NEW_COMMAND_UPPER_LIMIT have
// summaries of their own instead of kNothing, because they also give their codes, 0 and 107.
constexpr CommandReference kEntries[] = {
    {.name = "GET_LASER_VERSION",
     .family = F::kSystem,
     .module = "system",
     .summary = "Report the server's version.",
     .success = "\"%d.%d.%d\\r\\n\": major, minor and build (the line ends with a carriage return "
                "and a line feed)"},
    {.name = "GET_LASER_TYPE",
     .family = F::kSystem,
     .module = "system",
     .summary = "Report the system type of the head.",
     .success = "\"%d\\n\": 1, 2, 4, 5 or 10 for KPX1, KPX2, KPX4, KPX5, KPX10"},
    {.name = "SYSTEM_LMN_HEARTBEAT",
     .family = F::kSystem,
     .module = "system",
     .summary = "Report versions and times; counts the heartbeats.",
     .success = "\"%d\\n%d.%d.%d %s\\n%d.%d\\n%s %s\\n%d %d %d %d %d %d\\n%d %d %d %d %d %d "
                "%3hu\\n%s%s\": the heartbeat count (1 for the first), the server version with "
                "its suffix, the embedded software version (255.255 when the controller did not "
                "answer), the build date and time, the start time (year month day hour minute "
                "second), this command's time (the same and milliseconds), the version text and "
                "the embedded version text"},
    {.name = "SYSTEM_LMN_EXIT",
     .family = F::kSystem,
     .module = "system",
     .summary = "End the server: stop the display, park the galvos; the server exits after "
                "this response and reads no further command file.",
     .success = kEmpty,
     .notes = "The exit text goes to the log, not to the client."},
    {.name = "SYSTEM_OPERATOR_EXIT",
     .family = F::kSystem,
     .module = "system",
     .summary = "Clear the controller's projection list, stop the display, switch the laser off "
                "and park the galvos; the server keeps running.",
     .success = kEmpty},
    {.name = "SYSTEM_SHUTDOWN",
     .family = F::kSystem,
     .module = "system",
     .summary = "Shut the PC down: stop the display, park the galvos, remove laserVersion.txt, "
                "wait 5 s, then start PowerOff.exe.",
     .success = kEmpty,
     .notes = "The response comes after the 5 s wait. A program that cannot be started is not "
              "reported."},
    {.name = "SYSTEM_REBOOT",
     .family = F::kSystem,
     .module = "system",
     .summary = "Restart the PC: remove laserVersion.txt, wait 5 s, then start Restarter.exe.",
     .success = kEmpty,
     .notes = "The response comes after the 5 s wait. A program that cannot be started is not "
              "reported."},
    {.name = "SYSTEM_RESET_FACT_CALIB",
     .family = F::kSystem,
     .module = "system",
     .summary = "Restore FactoryCalibration.dat of the data directory from its backup "
                "d:/BACKUPS/FactoryCalibration.dat.",
     .success = kEmpty,
     .failure = kEmpty,
     .results = {{{10, "the data directory's FactoryCalibration.dat could not be written"},
                  {11, "the backup could not be read (missing file or section)"}}},
     .notes = "The calibration in memory stays the one read at start-up until the next start."},
    {.name = "SYSTEM_DUMP_PERF_DATA",
     .family = F::kSystem,
     .module = "system",
     .summary = "Write the performance monitor table (per command: its count and when it was last "
                "sent) to a file in the debug directory.",
     .lines = {{{kWholeLine,
                 "optional: the file's name, without any directory part; PerfMon.dat when the "
                 "line is left out"}}},
     .success = kEmpty,
     .failure = "\"False\\nInvalid performance dump file name %s\\n\"",
     .results = {{{-1, "the file name has a directory part"}}},
     .notes = "A dump file that cannot be created still answers result 0."},
    {.name = "SYSTEM_TAKEOWN",
     .family = F::kSystem,
     .module = "ownership",
     .summary = "Take the projector over from its owner (owner_force 1), or release it as its "
                "owner (owner_force 2).",
     .lines = {{{"%d",
                 "owner_force: 1 takes the projector over from another client; 2, sent by the "
                 "owner, releases it; a missing line counts as 0"}}},
     .requiredLines = 1,
     .success = "from another client with owner_force 1: \"Ownership taken from <%s> by "
                "<%s>\\n\" and an empty line (old owner, new owner); from the owner: empty",
     .failure = "from another client with any other owner_force: refusal flag 1 and \"%s\\n%s\\n\": "
                "the owner, then \"Command <%s> from <%s> not performed: Owned by <%s> and "
                "owner_force is <%d>\\n\"",
     .results = {{{1, "sent by the owner with owner_force 1: nothing changes"},
                  {2, "sent by the owner: the projector is released; the next client to send "
                      "a command owns it"}}},
     .ownership = Ownership::kAnyone,
     .notes = "Sent by the owner (or while nobody owns the projector) the result code is "
              "owner_force, whatever its value."},
    {.name = "SYSTEM_INQUIRE", .family = F::kSystem, .module = "nothing", .summary = kNothing,
     .success = kEmpty},
    {.name = "SYSTEM_INQUIRE_PROJ", .family = F::kSystem, .module = "nothing",
     .summary = kNothing, .success = kEmpty},
    {.name = "ILLEGAL_CMDS", .family = F::kSystem, .module = "nothing",
     .summary = "The first name of the vocabulary (code 0). " "Recognised and answered, without "
                "any effect.",
     .success = kEmpty},
    {.name = "NEW_COMMAND_UPPER_LIMIT", .family = F::kSystem, .module = "nothing",
     .summary = "The last name of the vocabulary (code 107). Recognised and answered, without "
                "any effect.",
     .success = kEmpty},

    {.name = "PARM_SET_PARAMS",
     .family = F::kParameters,
     .module = "parameter",
     .summary = "Set the job parameters and write them to Projector.ini (JobDetails).",
     .lines = {{{"%d %d %d",
                 "SlowMotionSpeed (the controller's slow-motion data word); ZoomRatio (the zoom "
                 "data word; 65535 switches layer sequencing and the zoom on); Uom (0 "
                 "millimetres, otherwise inches). Values left out keep their settings",
                 2}}},
     .requiredLines = 1,
     .success = kEmpty,
     .notes = "The numbers are read from the start of the body."},
    {.name = "PARM_SET_TOOL",
     .family = F::kParameters,
     .module = "target",
     .summary = "Load the tool definition: the targets and the alignment tolerances. Clears the "
                "controller's projection list first.",
     .lines = {{{"%d %Lf %Lf %Lf",
                 "the target count (at most 600 are read); RmsErrMax and IndErrMax, the largest "
                 "RMS and single discrepancy an alignment may leave; DriftTol, the drift "
                 "tolerance (tool units)"}}},
     .requiredLines = 1,
     .repeated = {{{kWholeLine, "the target's name (the whole line; it may be empty, it cannot "
                              "begin with EOD)"},
                   {"%Lf %Lf %Lf %Lf %d %d",
                    "x y z: the target's position in tool coordinates; searchratio: the step "
                    "scale of its scan, above 0; drift; spare"}}},
     .countField = 0,
     .success = kEmpty,
     .failure = kRefused,
     .results = {{{-1, "the definition cannot be used: a line does not give its numbers, the "
                       "count is negative, or a value is out of range"}}},
     .notes = "The measured positions and valid flags of the targets stay as they were."},
    {.name = "PARM_SET_JOB", .family = F::kParameters, .module = "nothing", .summary = kNothing,
     .success = kEmpty},
    {.name = "PARM_SET_LASERGROUP", .family = F::kParameters, .module = "nothing",
     .summary = kNothing, .success = kEmpty},
    {.name = "PARM_SET_PART", .family = F::kParameters, .module = "nothing", .summary = kNothing,
     .success = kEmpty},
};

}  // namespace

// Callers get the entries in table order, the system commands before the job parameters, and
// cannot change them through the span, as its elements are const.
std::span<const CommandReference> SystemEntries() { return kEntries; }

}  // namespace kpx::protocol::reference
