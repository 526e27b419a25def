// How captured file contents are prepared for the document.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::backup {

// The leading-blank-line rule. A literal block whose text begins with a line break loses that
// line break when the document is read again; the rule makes up for it. When `contents` begin
// with a run of spaces, tabs, line feeds, carriage returns and form feeds that holds a line
// feed, the run up to and including its last line feed becomes exactly two line feeds.
// Nothing after the first other character is touched.
void applyLeadingBlankLineRule(std::string& contents);

// Whether `contents` begin with such a run: the only contents the rule changes.
bool beginsWithBlankLine(std::string_view contents);

// Whether the last element of `path` ends in ".yaml" or ".yml" (case-sensitive).
bool isYAMLName(std::string_view path);

}  // namespace tarnwick::backup
