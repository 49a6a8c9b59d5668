/*
 * Joins the per-family entry lists into one table and answers questions about it by command code
 * or name. The joined list is built on first use, and a second index points into it by code.
 * Neither changes afterwards, so the pointers and spans handed out stay valid. Callers get null
 * for a command without an entry.
 */
#include "kpx/protocol/command_reference.h"

#include <array>
#include <vector>

#include "kpx/protocol/command_table.h"
#include "reference_texts.h"

namespace kpx::protocol {
namespace {

// Indexed by the Family value in FamilyTitle, so the titles must stand in the order of the enum.
constexpr std::array<std::string_view, kFamilies.size()> kFamilyTitles = {
    "Server and system",
    "Job parameters and tool definition",
    "Laser, built-in patterns and display modes",
    "Galvos",
    "Focus",
    "Projection",
    "Alignment",
    "Target scans and positioning",
    "Feature scans",
    "Laser pointer and scan-box cursor",
};

// The family files' entries, one after the other: family order.
const std::vector<CommandReference>& AllEntries() {
  static const std::vector<CommandReference> all = [] {
    std::vector<CommandReference> v;
    for (auto part : {reference::SystemEntries(), reference::HeadEntries(),
                      reference::ProjectionEntries(), reference::AlignmentEntries(),
                      reference::FeatureEntries()}) {
      v.insert(v.end(), part.begin(), part.end());
    }
    return v;
  }();
  return all;
}

// The entries by command code; null where a code has none.
const std::array<const CommandReference*, kCommandCount>& ByCode() {
  static const std::array<const CommandReference*, kCommandCount> index = [] {
    std::array<const CommandReference*, kCommandCount> a{};
    for (const CommandReference& c : AllEntries()) {
      // An entry whose name is not in the command table gets no slot here, though
      // CommandReferences still lists it.
      const int code = LookUpCommand(c.name);
      if (code != kUnknownCommand) a[static_cast<size_t>(code)] = &c;
    }
    return a;
  }();
  return index;
}

// Counts up to the first empty format, so slots must be filled from the front without gaps.
template <typename T>
size_t CountUsed(const T& slots) {
  size_t n = 0;
  while (n < slots.size() && !slots[n].format.empty()) ++n;
  return n;
}

}  // namespace

std::span<const CommandReference> CommandReferences() { return AllEntries(); }

const CommandReference* CommandReferenceOf(int code) {
  if (code < 0 || code >= kCommandCount) return nullptr;
  return ByCode()[static_cast<size_t>(code)];
}

const CommandReference* FindCommandReference(std::string_view name) {
  return CommandReferenceOf(LookUpCommand(name));
}

std::string_view FamilyTitle(Family family) {
  return kFamilyTitles[static_cast<size_t>(family)];
}

size_t FixedLineCount(const CommandReference& c) { return CountUsed(c.lines); }
size_t RepeatedLineCount(const CommandReference& c) { return CountUsed(c.repeated); }

std::string_view ResultMeaning(const CommandReference& c, int code) {
  for (const ResultCode& r : c.results) {
    // Unused slots are zero-filled and would match code 0; the test for an empty meaning skips
    // them.
    if (!r.meaning.empty() && r.code == code) return r.meaning;
  }
  return {};
}

}  // namespace kpx::protocol
