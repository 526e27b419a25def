// Directory trees: what removing one would remove, counted before anything goes. The removal
// and the count act on entries of a held directory (Directory::removeTree, describeTree).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick::sys {

// What a tree's removal would remove below its top: how many entries in all, and the first
// `keep` of them in name order, depth first, as paths relative to the top ("a", "a/b", "c").
struct TreeSummary {
    std::size_t Count = 0;
    std::vector<std::string> First;
};

}  // namespace tarnwick::sys
