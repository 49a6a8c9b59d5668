// The server speaks the command-file protocol: its transport record, its
// command vocabulary, its file names and text formatting, named here in the
// server's own namespace so that handlers read as the server's code.
#pragma once

#include "kpx/protocol/command_record.h"
#include "kpx/protocol/command_table.h"
#include "kpx/protocol/file_names.h"
#include "kpx/protocol/text_format.h"

namespace kpx::server {

using protocol::CommandRecord;
using protocol::CommandName;
using protocol::IsQuietCommand;
using protocol::LookUpCommand;
using protocol::FormatCapped;
using protocol::FormatText;
using enum protocol::CommandCode;
using protocol::kCommandCount;
using protocol::kUnknownCommand;
using protocol::kUnknownCommandResult;
using protocol::kEndMarker;
using protocol::kEndMarkerLine;
using protocol::CommandDirectory;
using protocol::kCommandPattern;
using protocol::kCommandExtension;
using protocol::kBackupExtension;
using protocol::kTemporaryExtension;
using protocol::kResponseExtension;

}  // namespace kpx::server
