/*
 * Turns the protocol library's command reference into one JSON array. CommandJson walks the
 * entries in the order the library gives them, and EntryJson builds one object for each, with
 * LinesJson supplying its argument lines. The objects are ordered_json, so the keys come out in
 * the order they are written here.
 */
#include "command_json.h"

#include <nlohmann/json.hpp>

#include "kpx/protocol/command_reference.h"

namespace kpx::cmdref {
namespace {

using nlohmann::ordered_json;
namespace p = kpx::protocol;

// Only the first count slots are in use. With count 0 the result is [] and not null, because out
// starts as an array.
ordered_json LinesJson(const auto& lines, size_t count) {
  ordered_json out = ordered_json::array();
  for (size_t i = 0; i < count; ++i) {
    out.push_back({{"format", lines[i].format},
                   {"fields", lines[i].fields},
                   {"optional_fields", lines[i].optionalFields},
                   {"commas", lines[i].commas}});
  }
  return out;
}

ordered_json EntryJson(const p::CommandReference& c) {
  ordered_json results = ordered_json::array();
  for (const p::ResultCode& r : c.results) {
    // An empty meaning marks an unused slot; the code could not, since 0 is a real result.
    if (!r.meaning.empty()) results.push_back({{"code", r.code}, {"meaning", r.meaning}});
  }
  return {{"name", c.name},
          {"family", p::FamilyTitle(c.family)},
          {"module", c.module},
          {"summary", c.summary},
          {"lines", LinesJson(c.lines, p::FixedLineCount(c))},
          {"required_lines", c.requiredLines},
          {"repeated", LinesJson(c.repeated, p::RepeatedLineCount(c))},
          {"count_field", c.countField},
          {"success", c.success},
          {"failure", c.failure},
          {"results", results},
          {"quiet", c.reply == p::Reply::kQuiet},
          {"owner_only", c.ownership == p::Ownership::kOwner},
          {"notes", c.notes},
          {"text", p::ReferenceEntryText(c)}};
}

}  // namespace

std::string CommandJson() {
  ordered_json all = ordered_json::array();
  for (const p::CommandReference& c : p::CommandReferences()) all.push_back(EntryJson(c));
  // dump(1) indents by one space and throws on text that is not valid UTF-8.
  return all.dump(1) + "\n";
}

}  // namespace kpx::cmdref
