// Typing of plain scalars (written without quotes, not as a block, without a tag). Private to
// yamlform: the reader types every plain scalar with it, the writer uses it to decide whether a
// text may be written plain.
#pragma once

#include <optional>
#include <string_view>

#include "yamlform/yamlform.h"

namespace tarnwick::yamlform {

// The value that a plain scalar with this text reads as.
Value resolvePlain(std::string_view text);

// The same, but nothing when the scalar reads as a text: lets callers that only need the type
// (the writer's quoting choice, the document's null check) avoid copying large texts.
std::optional<Value> resolvePlainNonText(std::string_view text);

// The timestamp that `text` spells in one of the accepted forms (a date; a date, "T" or "t",
// a time and a zone; a date, one space and a time), if any.
std::optional<Timestamp> parseTimestamp(std::string_view text);

// The short tag of a scalar value's type ("!!null", "!!bool", "!!int", "!!float",
// "!!timestamp", "!!str").
std::string_view kindTag(const Value& value);

}  // namespace tarnwick::yamlform
