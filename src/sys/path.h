// Path text: a path's names, paths joined, cleaned and cut at their last name, without asking
// the system anything. Callers use every function here.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::sys {

// The names of `path` in order, empty ones dropped: "/a//b/./c/" gives a, b, ., c. "." and ".."
// stay: what they mean depends on what the names before them lead to.
std::vector<std::string> splitPath(std::string_view path);

// `name` (a name or a relative path) below the directory `directory`, with one "/" between.
std::string joinPath(std::string_view directory, std::string_view name);

// `path` without its final "/"s; "/" stays "/".
std::string_view trimTrailingSlashes(std::string_view path);

// The last name of `path`, final "/"s aside: "a/b/" gives b; "/" and "" give nothing.
std::string_view baseName(std::string_view path);

// The directory part and the last name of `path` as the system reads them: "a/b" gives a and b,
// "/b" gives / and b, "b" gives . and b. The path is taken as written (no final "/" dropped).
std::pair<std::string, std::string> splitParent(std::string_view path);

// The real path of the directory holding the directory at the real path `real`: "/a/b" gives
// /a, "/a" and "/" give /.
std::string realParent(std::string_view real);

// `path` cleaned lexically: runs of "/" merged, "." dropped, ".." cancelled against the name
// before it (and dropped at the root); "." when nothing is left of a relative path.
std::string cleanPath(std::string_view path);

// The directory part of `path`, cleaned: "." for a path without "/", "/" for a path right under
// the root.
std::string lexicalParent(std::string_view path);

}  // namespace tarnwick::sys
