// Temporary files: the files that a replacement writes beside its target before a rename puts
// them in place. Their names tell which run made them, so that a later run removes what a
// killed one left. Callers use findLeftTemporaries and hasTemporaryForm.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/directory.h"
#include "sys/error.h"

namespace tarnwick::sys {

// The names in `dir` of the temporary files that a run of this tool no longer running left
// there: regular files of the running user named as its temporaries are, whose process is
// gone. Fills `out` in name order ("openfdat DIR: ..." when the directory cannot be read).
Error findLeftTemporaries(const Directory& dir, std::vector<std::string>& out);

// Whether `name` has the form of a temporary file's name (".tarnwick-PID-" and eight
// hexadecimal digits), whoever made it.
bool hasTemporaryForm(std::string_view name);

}  // namespace tarnwick::sys
