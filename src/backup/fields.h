// Splitting a line into fields at white space as Unicode defines it.
#pragma once

#include <string_view>
#include <vector>

namespace tarnwick::backup {

// The fields of `text`: the runs between runs of white space as Unicode defines it (see
// unicode::isWhiteSpace). Empty fields never occur.
std::vector<std::string_view> splitFields(std::string_view text);

}  // namespace tarnwick::backup
