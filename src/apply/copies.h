// The copies part of RestoreConfigs, private to apply: staged with the files, put in place
// before them.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "apply/apply.h"
#include "sys/replace.h"

namespace tarnwick::apply {

// Stages the plan's copies whose file is there; the slot of each, or nullopt where the copy
// could not be made.
std::vector<std::optional<size_t>> stageCopies(const Plan& plan, sys::Batch& batch);

// Puts the staged copies at free names, in document order, logging "File backed up:" with
// the name or "Source file does not exist:" with the file's path (twice for a copy made
// twice). Never fatal.
void BackupConfigsIfOverwrite(const Plan& plan, sys::Batch& batch,
                              const std::vector<std::optional<size_t>>& slots);

}  // namespace tarnwick::apply
