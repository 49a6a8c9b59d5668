// docs/commands.md: the command reference as a document, each entry with a
// worked example recorded on the simulated head.
#pragma once

#include <map>
#include <string>

namespace kpx::cmdref {

// Command name -> the example's text (the command file, then the response).
using Examples = std::map<std::string, std::string, std::less<>>;

// The examples file: blocks that each begin with a line "== NAME"; the
// block's other lines are the example, verbatim. Lines before the first
// block are comments.
Examples ParseExamples(const std::string& text);

// The whole document: the introduction, the table of contents by family
// with a link to every entry, then the entries family by family.
std::string CommandDocument(const Examples& examples);

// The anchor a Markdown heading gets: lower case, blanks to hyphens,
// punctuation other than '-' and '_' dropped.
std::string HeadingAnchor(const std::string& heading);

}  // namespace kpx::cmdref
