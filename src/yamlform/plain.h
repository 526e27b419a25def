// Typing of plain scalars (written without quotes, not as a block, without a tag). Private to
// yamlform: the reader types every plain scalar with it, the writer uses it to decide whether a
// text may be written plain.
#pragma once

#include <string_view>

#include "yamlform/yamlform.h"

namespace tarnwick::yamlform {

// The value that a plain scalar with this text reads as.
Value resolvePlain(std::string_view text);

}  // namespace tarnwick::yamlform
