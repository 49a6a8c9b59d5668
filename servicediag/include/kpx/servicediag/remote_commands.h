// The console's remote command files: a remote party drops x.diagcmd into the
// Diag directory, line 1 a keyword and its arguments on the lines after; the
// next poll runs the same operation as the keyword's button, then renames the
// file to x.diagcmd.bak. Nothing is answered: the empty x.diagtmp and the
// backup name are the only traces.
//
// Only regular files in the Diag directory are taken; a command file reads at
// most its first line and the few arguments its keyword wants.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kpx/servicediag/console.h"

namespace kpx::servicediag {

// The keywords in their fixed order: the lookup takes the last one that
// matches the start of line 1, so the order decides between prefixes.
inline constexpr std::array<std::string_view, 65> kRemoteKeywords = {
    "AUTOFOCUS",        "AUTOFOCUSCENTER",      "CALCRANGE",
    "CHECKBUS",         "CHECKDACS",            "CENTERCROSS",
    "DEBUGOUTPUT",      "DELAYSET",             "DELAYSETCAD",
    "DELAYSETFILL",     "RESETDELAYS",          "FIELDOFVIEW",
    "INITIALIZE",       "DIAGLINE",             "DIAGONAL",
    "CHANGEFOCUSSPEED", "CHECKFOCUSSWITCH",     "FOCUSCENTER",
    "FOCUSMOVELEFT",    "FOCUSMOVERIGHT",       "FOCUSFINDCURRENTPOS",
    "FINDTRAVEL",       "FOCUSMOVETOLEFTEDGE",  "FOCUSMOVETORIGHTEDGE",
    "FOCUSMOVETO",      "CENTERLASER",          "CHANGELASERXSPEED",
    "CHANGELASERYSPEED", "DRIVELASER",          "DOWN",
    "UP",               "LEFT",                 "RIGHT",
    "CONTINUE",         "LASEROFF",             "LASERON",
    "PAUSE",            "READPORTS",            "RESETEC",
    "SLOWMOTIONOFF",    "SLOWMOTIONON",         "TEXTOFF",
    "TEXTON",           "UPDATECURPOS",         "USEDEFAULTPATHNAME",
    "USEPATHNAMEFORDISPLAYLIST", "WRITEDISPLIST", "WRITEPORTS",
    "ZEROREGS",         "ZOOMOFF",              "ZOOMON",
    "RESETCOUNT",       "STARTCOUNT",           "STOPCOUNT",
    "GOTOCADPOINT",     "GOTONEXTCADPOINT",     "PREVCADPT",
    "NEXTFILLPOINT",    "PREVFILLPT",           "SAVECAD",
    "SCANTARGET",       "UPGRADE",              "VIEWTARGET",
    "ETEST",            "RESETDATACHECKRETROCHECKFOCUS",
};

// The keyword line 1 names: the last of the table that matches its start,
// case-sensitively; empty when none does.
std::string_view LookUpKeyword(std::string_view line);

// Deletes what a console before this one left: *.diagcmd, *.diagrsp,
// *.diagtmp and *diag.bak in the Diag directory.
void DeleteLeftoverCommandFiles();

// The Diag directory's command files now, in the order the directory gives them.
std::vector<std::string> PendingCommandFiles();

// One poll: runs every command file present and gives each its backup name.
// The number of files run.
int PollCommandFiles(ServiceConsole& console);

// Runs one command file (a native path) on the console.
void RunCommandFile(ServiceConsole& console, const std::string& path);

}  // namespace kpx::servicediag
